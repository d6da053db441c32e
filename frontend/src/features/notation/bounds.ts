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

// The top and bottom of a line's ink (start from the staves' own): glyphBox's y1 and y2 of every
// glyph, without measuring texts or making boxes, since a line holds thousands of glyphs.
export function inkRange(glyphs: readonly Glyph[], top: number, bottom: number): [number, number] {
  const ink = { top, bottom };
  addInk(glyphs, ink);
  return [ink.top, ink.bottom];
}

export interface Ink {
  top: number;
  bottom: number;
}

export const noInk = (): Ink => ({ top: Infinity, bottom: -Infinity });

export function mergeInk(ink: Ink, more: Ink) {
  if (more.top < ink.top) ink.top = more.top;
  if (more.bottom > ink.bottom) ink.bottom = more.bottom;
}

// inkRange's reach of the glyphs, added to ink; paths left out when their builders noted their
// own (reading a path back from its text is most of the work).
export function addInk(glyphs: readonly Glyph[], ink: Ink, paths = true) {
  let top = ink.top;
  let bottom = ink.bottom;
  for (const g of glyphs) {
    let y1: number;
    let y2: number;
    switch (g.kind) {
      case "text":
        y1 = g.y - 0.36 * g.size;
        y2 = g.y + 0.36 * g.size;
        break;
      case "music": {
        const info = glyphInfo(g.name);
        const s = g.size / 4;
        y1 = g.y - info.ne[1] * s;
        y2 = g.y - info.sw[1] * s;
        break;
      }
      case "line": {
        const h = g.width / 2;
        y1 = Math.min(g.y1, g.y2) - h;
        y2 = Math.max(g.y1, g.y2) + h;
        break;
      }
      case "rect":
        y1 = g.y;
        y2 = g.y + g.h;
        break;
      case "ellipse":
        y1 = g.cy - g.ry;
        y2 = g.cy + g.ry;
        break;
      case "path": {
        if (!paths) continue;
        const h = g.fill ? 0 : g.width / 2;
        pathYs(g.d, ys);
        y1 = ys[0] - h;
        y2 = ys[1] + h;
        break;
      }
    }
    if (y1 < top) top = y1;
    if (y2 > bottom) bottom = y2;
  }
  ink.top = top;
  ink.bottom = bottom;
}

// A path's ink as addInk reads it back from its text, noted by the path's builder from the
// numbers it writes: each y as written (rs, to the hundredth) reads back as written(y), so the
// points and the extremes of the curves between them come out the same. A y far off (or not a
// number) is not written plainly, and the path is read back from its text after all.
const written = (y: number) => Math.round(y * 100) / 100 + 0;
const plain = (y: number) => Math.abs(y) < 1e15;

function noteExtremes(ink: Ink, halfStroke: number) {
  const y1 = yExtremes[0] - halfStroke;
  const y2 = yExtremes[1] + halfStroke;
  if (y1 < ink.top) ink.top = y1;
  if (y2 > ink.bottom) ink.bottom = y2;
}

export function pathText(ink: Ink, d: string, halfStroke: number) {
  pathYs(d, ys);
  const y1 = ys[0] - halfStroke;
  const y2 = ys[1] + halfStroke;
  if (y1 < ink.top) ink.top = y1;
  if (y2 > ink.bottom) ink.bottom = y2;
}

// M p0 L p1 L p2 Z, filled
export function triangleInk(ink: Ink, d: string, y0: number, y1: number, y2: number) {
  if (!(plain(y0) && plain(y1) && plain(y2))) return pathText(ink, d, 0);
  yExtremes[0] = Infinity;
  yExtremes[1] = -Infinity;
  addY(written(y0));
  addY(written(y1));
  addY(written(y2));
  noteExtremes(ink, 0);
}

// M x1,y Q mx,b x2,y Q mx,c x1,y Z, filled
export function arcInk(ink: Ink, d: string, y: number, b: number, c: number) {
  if (!(plain(y) && plain(b) && plain(c))) return pathText(ink, d, 0);
  const wy = written(y);
  yExtremes[0] = Infinity;
  yExtremes[1] = -Infinity;
  addY(wy);
  quadExtremes(wy, written(b), wy, addY);
  addY(wy);
  quadExtremes(wy, written(c), wy, addY);
  addY(wy);
  noteExtremes(ink, 0);
}

// M x1,y1 C cx1,y1 cx2,y1 x2,y2, stroked
export function flatCubicInk(ink: Ink, d: string, y1: number, y2: number, halfStroke: number) {
  if (!(plain(y1) && plain(y2))) return pathText(ink, d, halfStroke);
  const w1 = written(y1);
  const w2 = written(y2);
  yExtremes[0] = Infinity;
  yExtremes[1] = -Infinity;
  // with its first three points level the curve runs monotonically to its end (cubicExtremes
  // finds no turn inside)
  addY(w1);
  addY(w2);
  noteExtremes(ink, halfStroke);
}

const ys: [number, number] = [0, 0];

// pathBox's y1 and y2, read without a regular expression: the path's numbers, in the tokens'
// own form (-?digits?.?digits, then e-?digits), each pair's second the y. A number of up to 15
// digits is its digits over a power of ten, one correctly rounded division as the parse is.
const tens = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];
const n: number[] = [0, 0, 0, 0, 0, 0];
const yExtremes: [number, number] = [Infinity, -Infinity];

function pathYs(d: string, out: [number, number]) {
  yExtremes[0] = Infinity;
  yExtremes[1] = -Infinity;
  let op = 77; // M
  let y0 = 0;
  let count = 0;
  let i = 0;
  const len = d.length;
  while (i < len) {
    const c = d.charCodeAt(i);
    if (c === 77 || c === 76 || c === 81 || c === 67 || c === 90) {
      op = c;
      count = 0;
      i++;
      continue;
    }
    // a number starts at an optional minus, then digits or a point followed by a digit
    let j = c === 45 ? i + 1 : i;
    let digits = 0;
    let mantissa = 0;
    let ch = d.charCodeAt(j);
    while (ch >= 48 && ch <= 57) {
      mantissa = mantissa * 10 + (ch - 48);
      digits++;
      ch = d.charCodeAt(++j);
    }
    let decimals = 0;
    const next = d.charCodeAt(j + 1);
    if (ch === 46 && next >= 48 && next <= 57) {
      ch = d.charCodeAt(++j);
      while (ch >= 48 && ch <= 57) {
        mantissa = mantissa * 10 + (ch - 48);
        digits++;
        decimals++;
        ch = d.charCodeAt(++j);
      }
    } else if (digits === 0) {
      i++;
      continue;
    }
    let end = j;
    let exponent = false;
    if (ch === 101) {
      let k = end + 1;
      if (d.charCodeAt(k) === 45) k++;
      const expStart = k;
      let e = d.charCodeAt(k);
      while (e >= 48 && e <= 57) e = d.charCodeAt(++k);
      if (k > expStart) {
        end = k;
        exponent = true;
      }
    }
    let v: number;
    if (exponent || digits > 15) v = +d.slice(i, end);
    else {
      v = mantissa / tens[decimals]!;
      if (c === 45) v = -v;
    }
    n[count++] = v;
    i = end;
    const need = op === 81 ? 4 : op === 67 ? 6 : 2;
    if (count < need) continue;
    if (op === 81) quadExtremes(y0, n[1]!, n[3]!, addY);
    else if (op === 67) cubicExtremes(y0, n[1]!, n[3]!, n[5]!, addY);
    y0 = n[count - 1]!;
    addY(y0);
    count = 0;
  }
  out[0] = yExtremes[0];
  out[1] = yExtremes[1];
}

function addY(y: number) {
  if (y < yExtremes[0]) yExtremes[0] = y;
  if (y > yExtremes[1]) yExtremes[1] = y;
}

// The paths of this folder use absolute M, L, Q, C and Z only. A curve's box comes from its
// extremes, where its derivative is zero.
const tokens = /[MLQCZ]|-?\d*\.?\d+(?:e-?\d+)?/g;

function pathBox(d: string): Box {
  const box = { x1: Infinity, y1: Infinity, x2: -Infinity, y2: -Infinity };
  const addX = (x: number) => {
    if (x < box.x1) box.x1 = x;
    if (x > box.x2) box.x2 = x;
  };
  const addY = (y: number) => {
    if (y < box.y1) box.y1 = y;
    if (y > box.y2) box.y2 = y;
  };
  const list = d.match(tokens) ?? [];
  let op = "M";
  let x0 = 0;
  let y0 = 0;
  const n: number[] = [];
  const need = () => (op === "Q" ? 4 : op === "C" ? 6 : 2);
  for (const t of list) {
    if (t === "M" || t === "L" || t === "Q" || t === "C" || t === "Z") {
      op = t;
      n.length = 0;
      continue;
    }
    n.push(+t);
    if (n.length < need()) continue;
    if (op === "Q") {
      quadExtremes(x0, n[0]!, n[2]!, addX);
      quadExtremes(y0, n[1]!, n[3]!, addY);
    } else if (op === "C") {
      cubicExtremes(x0, n[0]!, n[2]!, n[4]!, addX);
      cubicExtremes(y0, n[1]!, n[3]!, n[5]!, addY);
    }
    x0 = n[n.length - 2]!;
    y0 = n[n.length - 1]!;
    addX(x0);
    addY(y0);
    n.length = 0;
  }
  return box;
}

function quadExtremes(a: number, b: number, c: number, add: (v: number) => void) {
  const den = a - 2 * b + c;
  if (den === 0) return;
  const t = (a - b) / den;
  if (t > 0 && t < 1) add((1 - t) * (1 - t) * a + 2 * (1 - t) * t * b + t * t * c);
}

function cubicExtremes(a: number, b: number, c: number, d: number, add: (v: number) => void) {
  // derivative / 3: (b - a)(1-t)^2 + 2(c - b)(1-t)t + (d - c)t^2 = qa t^2 + qb t + qc
  const qa = -a + 3 * b - 3 * c + d;
  const qb = 2 * (a - 2 * b + c);
  const qc = b - a;
  const at = (t: number) => {
    if (t > 0 && t < 1) {
      const u = 1 - t;
      add(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d);
    }
  };
  if (Math.abs(qa) < 1e-12) {
    if (qb !== 0) at(-qc / qb);
    return;
  }
  const disc = qb * qb - 4 * qa * qc;
  if (disc < 0) return;
  const r = Math.sqrt(disc);
  at((-qb + r) / (2 * qa));
  at((-qb - r) / (2 * qa));
}

export function overlap(a: Box, b: Box, slack = 0): boolean {
  return a.x1 + slack < b.x2 && b.x1 + slack < a.x2 && a.y1 + slack < b.y2 && b.y1 + slack < a.y2;
}
