// One laid-out line as SVG: its glyphs in a group moved down by the line's staff top.
import { memo, type ReactElement } from "react";
import type { Glyph, Line } from "./elements";
import { glyphChar } from "./glyphs";

function element(g: Glyph, key: number): ReactElement {
  switch (g.kind) {
    case "text":
      return (
        <text
          key={key}
          className="centred"
          x={g.x}
          y={g.y}
          fontSize={g.size}
          fontWeight={g.bold ? 600 : undefined}
          fontStyle={g.italic ? "italic" : undefined}
          textAnchor={g.anchor}
          data-paint={g.paint}
          data-part={g.part}
        >
          {g.text}
        </text>
      );
    case "music":
      return (
        <text key={key} className="music" x={g.x} y={g.y} fontSize={g.size} data-paint={g.paint}>
          {glyphChar(g.name).repeat(g.repeat ?? 1)}
        </text>
      );
    case "line":
      return (
        <line
          key={key}
          x1={g.x1}
          y1={g.y1}
          x2={g.x2}
          y2={g.y2}
          strokeWidth={g.width}
          strokeDasharray={g.dashed ? "3 2" : undefined}
          data-paint={g.paint}
        />
      );
    case "rect":
      return <rect key={key} x={g.x} y={g.y} width={g.w} height={g.h} data-paint={g.paint} />;
    case "path":
      return (
        <path
          key={key}
          d={g.d}
          className={g.fill ? "filled" : "stroked"}
          strokeWidth={g.fill ? undefined : g.width}
          data-paint={g.paint}
        />
      );
    case "ellipse":
      return (
        <ellipse
          key={key}
          cx={g.cx}
          cy={g.cy}
          rx={g.rx}
          ry={g.ry}
          className={g.width > 0 ? "stroked" : "filled"}
          strokeWidth={g.width > 0 ? g.width : undefined}
          data-paint={g.paint}
        />
      );
  }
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
      <g transform={`translate(0 ${line.staffTop})`}>{line.glyphs.map(element)}</g>
    </svg>
  );
});
