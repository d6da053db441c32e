// One laid-out line as SVG: its glyphs in a group moved down by the line's staff top.
import { memo } from "react";
import { type Anchor, type Glyph, type Line, type Paint, num } from "./elements";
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

// The attributes after a text's position, by size (a whole number under 64), weight, style, anchor,
// paint and part: a line's texts share a few such tails, and one piece is cheaper to join than
// its parts.
const paints: readonly Paint[] = ["text", "muted", "staff", "barLine", "accent", "moved"];
const anchors: readonly Anchor[] = ["start", "middle", "end"];
const parts = ["fret", "bend", "tuplet", "barNumber", "whammy"];
const textTails = new Map<number, string>();

function textTail(g: Extract<Glyph, { kind: "text" }>): string {
  const size = g.size;
  const paint = paints.indexOf(g.paint);
  const part = g.part === undefined ? parts.length : parts.indexOf(g.part);
  const anchor = anchors.indexOf(g.anchor);
  if (!(size >= 0 && size < 64 && (size | 0) === size) || paint < 0 || part < 0 || anchor < 0) return writeTextTail(g);
  const key = ((((size * 2 + (g.bold ? 1 : 0)) * 2 + (g.italic ? 1 : 0)) * 3 + anchor) * 6 + paint) * 8 + part;
  let tail = textTails.get(key);
  if (tail === undefined) textTails.set(key, (tail = writeTextTail(g)));
  return tail;
}

function writeTextTail(g: Extract<Glyph, { kind: "text" }>): string {
  return `" font-size="${num(g.size)}"${g.bold ? ' font-weight="600"' : ""}${g.italic ? ' font-style="italic"' : ""} text-anchor="${g.anchor}" data-paint="${g.paint}"${g.part === undefined ? "" : ` data-part="${esc(g.part)}"`}>`;
}

// ends of the other kinds' markup by paint, and of lines of the thin width
const paintEnds = new Map(paints.map((p) => [p, `" data-paint="${p}"/>`]));
const thinLineEnds = new Map(paints.map((p) => [p, `" stroke-width="1" data-paint="${p}"/>`]));

// One glyph as SVG markup: a line holds thousands, and one string parsed by the browser draws them
// far sooner than as many elements made one by one.
export function glyphMarkup(g: Glyph): string {
  // attributes every glyph of its kind has are written directly; paint and anchor are fixed words
  switch (g.kind) {
    case "text":
      return `<text class="centred" x="${num(g.x)}" y="${num(g.y)}${textTail(g)}${esc(g.text)}</text>`;
    case "music":
      return `<text class="music" x="${num(g.x)}" y="${num(g.y)}" font-size="${num(g.size)}" data-paint="${g.paint}">${g.repeat === undefined || g.repeat === 1 ? musicChar(g.name) : musicChar(g.name).repeat(g.repeat)}</text>`;
    case "line": {
      // lines are mostly upright or level: one end's number once for both
      const x1 = num(g.x1);
      const y1 = num(g.y1);
      const x2 = g.x2 === g.x1 ? x1 : num(g.x2);
      const y2 = g.y2 === g.y1 ? y1 : num(g.y2);
      const end =
        g.width === 1 && !g.dashed
          ? (thinLineEnds.get(g.paint) ?? `" stroke-width="1" data-paint="${g.paint}"/>`)
          : `" stroke-width="${num(g.width)}"${g.dashed ? ' stroke-dasharray="3 2"' : ""} data-paint="${g.paint}"/>`;
      return `<line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}${end}`;
    }
    case "rect":
      return `<rect x="${num(g.x)}" y="${num(g.y)}" width="${num(g.w)}" height="${num(g.h)}${paintEnds.get(g.paint) ?? `" data-paint="${g.paint}"/>`}`;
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
