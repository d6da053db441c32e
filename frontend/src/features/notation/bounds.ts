// Boxes of drawn glyphs in line coordinates, for the checks that every mark stays inside its line
// and that no two labels overlap.
import type { Glyph } from "./elements";
import { glyphInfo } from "./glyphs";
import type { MeasureText } from "./staffTypes";

export interface Box {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

// Texts are drawn centred on y; their ink (digits and capitals) is about 0.72 of the size tall.
export function glyphBox(g: Glyph, measureText: MeasureText): Box {
  switch (g.kind) {
    case "text": {
      const w = measureText(g.text, { size: g.size, bold: g.bold, italic: g.italic });
      const x1 = g.anchor === "start" ? g.x : g.anchor === "middle" ? g.x - w / 2 : g.x - w;
      return { x1, y1: g.y - 0.36 * g.size, x2: x1 + w, y2: g.y + 0.36 * g.size };
    }
    case "music": {
      const info = glyphInfo(g.name);
      const s = g.size / 4;
      const extra = ((g.repeat ?? 1) - 1) * info.advance * s;
      return { x1: g.x + info.sw[0] * s, y1: g.y - info.ne[1] * s, x2: g.x + info.ne[0] * s + extra, y2: g.y - info.sw[1] * s };
    }
    case "line": {
      const h = g.width / 2;
      return {
        x1: Math.min(g.x1, g.x2) - h,
        y1: Math.min(g.y1, g.y2) - h,
        x2: Math.max(g.x1, g.x2) + h,
        y2: Math.max(g.y1, g.y2) + h,
      };
    }
    case "rect":
      return { x1: g.x, y1: g.y, x2: g.x + g.w, y2: g.y + g.h };
    case "ellipse":
      return { x1: g.cx - g.rx, y1: g.cy - g.ry, x2: g.cx + g.rx, y2: g.cy + g.ry };
    case "path": {
      const box = pathBox(g.d);
      const h = g.fill ? 0 : g.width / 2;
      return { x1: box.x1 - h, y1: box.y1 - h, x2: box.x2 + h, y2: box.y2 + h };
    }
  }
}

// The paths of this folder use absolute M, L, Q, C and Z only; curves are sampled.
function pathBox(d: string): Box {
  const box = { x1: Infinity, y1: Infinity, x2: -Infinity, y2: -Infinity };
  const add = (x: number, y: number) => {
    box.x1 = Math.min(box.x1, x);
    box.x2 = Math.max(box.x2, x);
    box.y1 = Math.min(box.y1, y);
    box.y2 = Math.max(box.y2, y);
  };
  let at: [number, number] = [0, 0];
  for (const [, op, args] of d.matchAll(/([MLQCZ])([^MLQCZ]*)/g)) {
    const n = (args!.match(/-?[\d.]+/g) ?? []).map(Number);
    const pts: [number, number][] = [];
    for (let i = 0; i + 1 < n.length; i += 2) pts.push([n[i]!, n[i + 1]!]);
    if (op === "M" || op === "L") for (const p of pts) add(...(at = p));
    else if (op === "Q" || op === "C") {
      const step = op === "Q" ? 2 : 3;
      for (let i = 0; i + step <= pts.length; i += step) {
        const ctl = [at, ...pts.slice(i, i + step)];
        for (let k = 0; k <= 16; k++) add(...bezier(ctl, k / 16));
        at = ctl[ctl.length - 1]!;
      }
    }
  }
  return box;
}

function bezier(p: [number, number][], t: number): [number, number] {
  let q = p;
  while (q.length > 1) q = q.slice(1).map((b, i) => [q[i]![0] + (b[0] - q[i]![0]) * t, q[i]![1] + (b[1] - q[i]![1]) * t]);
  return q[0]!;
}

export function overlap(a: Box, b: Box, slack = 0): boolean {
  return a.x1 + slack < b.x2 && b.x1 + slack < a.x2 && a.y1 + slack < b.y2 && b.y1 + slack < a.y2;
}
