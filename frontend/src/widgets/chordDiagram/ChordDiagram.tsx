// A chord voicing drawn as a fretboard box, with its name block underneath when asked.
import { useMemo } from "react";
import { classNames } from "../../kit/classNames";
import { otherSpelling, type ChordEntry, type Voicing } from "../../theory/chordCatalogue";
import { defaultTuning } from "../../theory/tunings";
import { voicingsFor } from "../../theory/voicings";
import {
  diagramLayout,
  diagramUnits as u,
  diagramWidth,
  drawingHeight,
  drawingWidth,
  labelFontSize,
  type DiagramSize,
  type DiagramTexts,
} from "./diagramLayout";

export interface ChordDiagramProps {
  entry?: ChordEntry | null;
  /** The voicing drawn; left out, the chord's first voicing in standard tuning; null, none. */
  shape?: Voicing | null;
  name?: string;
  texts?: DiagramTexts;
  size?: DiagramSize;
  showName?: boolean;
  /** No labels, no fret label and no marks. */
  plain?: boolean;
  roomForSecondName?: boolean;
  held?: string;
  /** The string count when there is no shape. */
  strings?: number;
  className?: string;
}

const emptyLayout = diagramLayout([], []);

const nameSizes: Record<DiagramSize, string> = {
  small: "text-caption",
  medium: "text-callout",
  large: "text-body",
  huge: "text-heading",
};

export function diagramLabel(name: string | undefined, hasChord: boolean, hasShape: boolean): string {
  if (name === undefined) return "Unknown chord";
  if (hasChord && !hasShape) return `${name}: no voicing`;
  return `${name} chord diagram`;
}

export function ChordDiagram({
  entry,
  shape,
  name,
  texts,
  size = "large",
  showName = false,
  plain = false,
  roomForSecondName = false,
  held,
  strings = 6,
  className,
}: ChordDiagramProps) {
  const voicing = useMemo(
    () => (shape !== undefined ? shape : entry ? (voicingsFor(entry, defaultTuning)[0] ?? null) : null),
    [shape, entry],
  );
  const shown = name ?? entry?.name;
  const count = voicing ? voicing.frets.length : strings;
  const layout = useMemo(
    () => (voicing ? diagramLayout(voicing.frets, voicing.fingers, plain ? undefined : texts) : emptyLayout),
    [voicing, texts, plain],
  );
  const width = drawingWidth(count);
  const height = drawingHeight(layout.rows);
  const pixels = diagramWidth(size, count);
  const x = (string: number) => u.firstString + u.stringGap * string;
  const rowMiddle = (fret: number) => u.marksHeight + u.rowHeight * (fret - layout.firstFret + 0.5);
  const gridBottom = u.marksHeight + u.rowHeight * layout.rows;
  const label = diagramLabel(shown, !!entry, !!voicing);
  const other = shown === undefined ? undefined : otherSpelling(shown);

  const svg = (
    <svg
      role="img"
      aria-label={label}
      width={pixels}
      height={Math.round((pixels * height) / width)}
      viewBox={`0 0 ${width} ${height}`}
      className="block shrink-0 overflow-visible text-text"
    >
      <g stroke="var(--text-4)" strokeWidth={1}>
        {Array.from({ length: layout.rows + 1 }, (_, k) => (
          <line
            key={`f${k}`}
            x1={x(0)}
            x2={x(count - 1)}
            y1={u.marksHeight + u.rowHeight * k}
            y2={u.marksHeight + u.rowHeight * k}
            vectorEffect="non-scaling-stroke"
          />
        ))}
        {Array.from({ length: count }, (_, s) => (
          <line key={`s${s}`} x1={x(s)} x2={x(s)} y1={u.marksHeight} y2={gridBottom} vectorEffect="non-scaling-stroke" />
        ))}
      </g>
      {layout.nut && voicing ? (
        <line
          data-part="nut"
          x1={x(0) - 1}
          x2={x(count - 1) + 1}
          y1={u.marksHeight}
          y2={u.marksHeight}
          stroke="var(--text-2)"
          strokeWidth={5}
          strokeLinecap="square"
        />
      ) : null}
      {voicing && !plain ? (
        <g fill="var(--text-2)" fontSize={u.labelFont} textAnchor="middle" dominantBaseline="central">
          {layout.marks.map((mark, s) =>
            mark ? (
              <text key={s} data-part="mark" x={x(s)} y={u.marksHeight / 2}>
                {mark}
              </text>
            ) : null,
          )}
          <text data-part="fret-label" x={x(count - 1) + 14} y={rowMiddle(layout.firstFret)} textAnchor="start">
            {layout.fretLabel}
          </text>
        </g>
      ) : null}
      {voicing
        ? layout.barres.map((b) => (
            <g key={`b${b.finger}-${b.fret}-${b.from}`} data-part="barre">
              <rect
                x={x(b.from) - u.barreReach}
                width={x(b.to) - x(b.from) + 2 * u.barreReach}
                y={rowMiddle(b.fret) - u.barreHeight / 2}
                height={u.barreHeight}
                rx={u.barreHeight / 2}
                fill="var(--text)"
              />
              {plain
                ? null
                : b.labels.map((l) => <DotLabel key={l.string} x={x(l.string)} y={rowMiddle(b.fret)} text={l.text} />)}
            </g>
          ))
        : null}
      {voicing
        ? layout.dots.map((d) => (
            <g key={`d${d.string}`} data-part="dot">
              <circle cx={x(d.string)} cy={rowMiddle(d.fret)} r={u.dotRadius} fill="var(--text)" />
              {d.label !== null && !plain ? <DotLabel x={x(d.string)} y={rowMiddle(d.fret)} text={d.label} /> : null}
            </g>
          ))
        : null}
      {entry && !voicing ? (
        <text
          x={width / 2}
          y={u.marksHeight + (u.rowHeight * layout.rows) / 2}
          textAnchor="middle"
          dominantBaseline="central"
          fontSize={u.labelFont + 2}
          fill="var(--text-3)"
        >
          No voicing
        </text>
      ) : null}
    </svg>
  );

  if (!showName) return <div className={classNames("inline-flex", className)}>{svg}</div>;
  return (
    <div className={classNames("inline-flex flex-col items-center gap-1", className)}>
      {svg}
      <div className="flex flex-col items-center leading-tight" style={{ maxWidth: Math.max(pixels, 72) }}>
        <span className={classNames("truncate font-semibold text-text", nameSizes[size])}>{shown ?? "Unknown chord"}</span>
        {other !== undefined ? (
          <span className="truncate text-caption text-text-3">{other}</span>
        ) : roomForSecondName ? (
          <span aria-hidden className="invisible text-caption">
            –
          </span>
        ) : null}
        {held ? <span className="truncate text-caption text-text-3">{held}</span> : null}
      </div>
    </div>
  );
}

function DotLabel({ x, y, text }: { x: number; y: number; text: string }) {
  return (
    <text
      x={x}
      y={y}
      textAnchor="middle"
      dominantBaseline="central"
      fontSize={labelFontSize(text)}
      fontWeight={600}
      fill="var(--bg)"
    >
      {text}
    </text>
  );
}
