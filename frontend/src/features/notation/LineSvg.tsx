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
  switch (g.kind) {
    case "text":
      return `<text class="centred"${attr("x", g.x)}${attr("y", g.y)}${attr("font-size", g.size)}${attr("font-weight", g.bold ? 600 : undefined)}${attr("font-style", g.italic ? "italic" : undefined)}${attr("text-anchor", g.anchor)}${attr("data-paint", g.paint)}${attr("data-part", g.part)}>${esc(g.text)}</text>`;
    case "music":
      return `<text class="music"${attr("x", g.x)}${attr("y", g.y)}${attr("font-size", g.size)}${attr("data-paint", g.paint)}>${glyphChar(g.name).repeat(g.repeat ?? 1)}</text>`;
    case "line":
      return `<line${attr("x1", g.x1)}${attr("y1", g.y1)}${attr("x2", g.x2)}${attr("y2", g.y2)}${attr("stroke-width", g.width)}${attr("stroke-dasharray", g.dashed ? "3 2" : undefined)}${attr("data-paint", g.paint)}/>`;
    case "rect":
      return `<rect${attr("x", g.x)}${attr("y", g.y)}${attr("width", g.w)}${attr("height", g.h)}${attr("data-paint", g.paint)}/>`;
    case "path":
      return `<path${attr("d", g.d)}${attr("class", g.fill ? "filled" : "stroked")}${attr("stroke-width", g.fill ? undefined : g.width)}${attr("data-paint", g.paint)}/>`;
    case "ellipse":
      return `<ellipse${attr("cx", g.cx)}${attr("cy", g.cy)}${attr("rx", g.rx)}${attr("ry", g.ry)}${attr("class", g.width > 0 ? "stroked" : "filled")}${attr("stroke-width", g.width > 0 ? g.width : undefined)}${attr("data-paint", g.paint)}/>`;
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
