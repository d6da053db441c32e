// One laid-out line as SVG: its glyphs in a group moved down by the line's staff top.
import { memo } from "react";
import { type Glyph, type Line, num } from "./elements";
import { glyphChar } from "./glyphs";

const escapes: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
// most strings are short and hold nothing to escape: a look at each character is cheaper than a
// regular expression, and a replace would make a new string
function esc(t: string): string {
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i);
    if (c === 38 || c === 60 || c === 62 || c === 34) return t.replace(/[&<>"]/g, (ch) => escapes[ch]!);
  }
  return t;
}
const musicChars = new Map<string, string>();
function musicChar(name: string): string {
  let c = musicChars.get(name);
  if (c === undefined) musicChars.set(name, (c = glyphChar(name)));
  return c;
}

// One glyph as SVG markup: a line holds thousands, and one string parsed by the browser draws them
// far sooner than as many elements made one by one.
export function glyphMarkup(g: Glyph): string {
  // attributes every glyph of its kind has are written directly; paint and anchor are fixed words
  switch (g.kind) {
    case "text":
      return `<text class="centred" x="${num(g.x)}" y="${num(g.y)}" font-size="${num(g.size)}"${g.bold ? ' font-weight="600"' : ""}${g.italic ? ' font-style="italic"' : ""} text-anchor="${g.anchor}" data-paint="${g.paint}"${g.part === undefined ? "" : ` data-part="${esc(g.part)}"`}>${esc(g.text)}</text>`;
    case "music":
      return `<text class="music" x="${num(g.x)}" y="${num(g.y)}" font-size="${num(g.size)}" data-paint="${g.paint}">${g.repeat === undefined || g.repeat === 1 ? musicChar(g.name) : musicChar(g.name).repeat(g.repeat)}</text>`;
    case "line": {
      // lines are mostly upright or level: one end's number once for both
      const x1 = num(g.x1);
      const y1 = num(g.y1);
      const x2 = g.x2 === g.x1 ? x1 : num(g.x2);
      const y2 = g.y2 === g.y1 ? y1 : num(g.y2);
      return `<line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}" stroke-width="${num(g.width)}"${g.dashed ? ' stroke-dasharray="3 2"' : ""} data-paint="${g.paint}"/>`;
    }
    case "rect":
      return `<rect x="${num(g.x)}" y="${num(g.y)}" width="${num(g.w)}" height="${num(g.h)}" data-paint="${g.paint}"/>`;
    case "path":
      // paths are written in this folder from numbers alone: nothing in them to escape
      return `<path d="${g.d}" class="${g.fill ? "filled" : "stroked"}"${g.fill ? "" : ` stroke-width="${num(g.width)}"`} data-paint="${g.paint}"/>`;
    case "ellipse":
      return `<ellipse cx="${num(g.cx)}" cy="${num(g.cy)}" rx="${num(g.rx)}" ry="${num(g.ry)}" class="${g.width > 0 ? "stroked" : "filled"}"${g.width > 0 ? ` stroke-width="${num(g.width)}"` : ""} data-paint="${g.paint}"/>`;
  }
}

export function lineMarkup(line: Line): string {
  let out = "";
  for (const g of line.glyphs) out += glyphMarkup(g);
  return out;
}

export function lineLabel(line: Line): string {
  const first = line.bars[0]?.index ?? 0;
  const last = line.bars[line.bars.length - 1]?.last ?? first;
  return first === last ? `Bar ${first + 1}` : `Bars ${first + 1}–${last + 1}`;
}

export const LineSvg = memo(function LineSvg({ line, zoom }: { line: Line; zoom: number }) {
  return (
    <svg
      className="notation-line"
      width={line.width * zoom}
      height={line.height * zoom}
      viewBox={`0 0 ${line.width} ${line.height}`}
      role="img"
      aria-label={lineLabel(line)}
    >
      <g transform={`translate(0 ${line.staffTop})`} dangerouslySetInnerHTML={{ __html: lineMarkup(line) }} />
    </svg>
  );
});
