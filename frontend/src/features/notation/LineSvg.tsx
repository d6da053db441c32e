// One laid-out line as SVG: its glyphs in a group moved down by the line's staff top.
import { memo } from "react";
import type { Glyph, Line } from "./elements";
import { glyphChar } from "./glyphs";

const escapes: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
const special = /[&<>"]/;
// most strings hold nothing to escape: a test is cheaper than a replace that makes a new string
const esc = (t: string) => (special.test(t) ? t.replace(/[&<>"]/g, (c) => escapes[c]!) : t);
const attr = (name: string, v: string | number | undefined) =>
  v === undefined ? "" : ` ${name}="${typeof v === "string" ? esc(v) : v}"`;

// One glyph as SVG markup: a line holds thousands, and one string parsed by the browser draws them
// far sooner than as many elements made one by one.
export function glyphMarkup(g: Glyph): string {
  // attributes every glyph of its kind has are written directly; paint and anchor are fixed words
  switch (g.kind) {
    case "text":
      return `<text class="centred" x="${g.x}" y="${g.y}" font-size="${g.size}"${g.bold ? ' font-weight="600"' : ""}${g.italic ? ' font-style="italic"' : ""} text-anchor="${g.anchor}" data-paint="${g.paint}"${attr("data-part", g.part)}>${esc(g.text)}</text>`;
    case "music":
      return `<text class="music" x="${g.x}" y="${g.y}" font-size="${g.size}" data-paint="${g.paint}">${glyphChar(g.name).repeat(g.repeat ?? 1)}</text>`;
    case "line":
      return `<line x1="${g.x1}" y1="${g.y1}" x2="${g.x2}" y2="${g.y2}" stroke-width="${g.width}"${g.dashed ? ' stroke-dasharray="3 2"' : ""} data-paint="${g.paint}"/>`;
    case "rect":
      return `<rect x="${g.x}" y="${g.y}" width="${g.w}" height="${g.h}" data-paint="${g.paint}"/>`;
    case "path":
      return `<path d="${esc(g.d)}" class="${g.fill ? "filled" : "stroked"}"${g.fill ? "" : ` stroke-width="${g.width}"`} data-paint="${g.paint}"/>`;
    case "ellipse":
      return `<ellipse cx="${g.cx}" cy="${g.cy}" rx="${g.rx}" ry="${g.ry}" class="${g.width > 0 ? "stroked" : "filled"}"${g.width > 0 ? ` stroke-width="${g.width}"` : ""} data-paint="${g.paint}"/>`;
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
