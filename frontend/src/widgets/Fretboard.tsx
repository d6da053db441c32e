// The fretboard drawing: strings, frets, inlays and names, with a scale's dots or given marks.
import type { ReactNode } from "react";
import { recordControlUse } from "../services/usage";
import { stringNames, type Tuning } from "../theory/tunings";
import type { ScalePattern } from "../theory/scales";
import { fretboardDots, lastFret as defaultLastFret, type DotOptions, type FretboardDot } from "../theory/positions";

const fretWidth = 36;
const nutX = 28;
const stringGap = 22;
const top = 18;
const inlays = [3, 5, 7, 9, 15, 17, 19, 21];

export const fretX = (fret: number) => (fret === 0 ? 14 : nutX + (fret - 0.5) * fretWidth);
export const stringY = (index: number, count: number) => top + (count - 1 - index) * stringGap;

const stepFills = ["brand", "teal", "good", "purple", "blue", "pink", "ok"];
const darkInk = new Set([1, 2, 3, 7]);

/** Line widths by pitch: the lowest string 1.8, each higher one thinner, the highest 0.8. */
function stringWidths(tuning: Tuning): number[] {
  const n = tuning.strings.length;
  const order = tuning.strings
    .map((pitch, index) => ({ pitch, index }))
    .sort((a, b) => a.pitch - b.pitch || a.index - b.index)
    .map((s) => s.index);
  const widths: number[] = new Array<number>(n).fill(1.8);
  order.forEach((index, rank) => (widths[index] = n > 1 ? 1.8 - rank / (n - 1) : 1.8));
  return widths;
}

export function FretboardFrame({
  tuning,
  named = tuning,
  lastFret = defaultLastFret,
  label,
  children,
}: {
  tuning: Tuning;
  named?: Tuning;
  lastFret?: number;
  label: string;
  children?: ReactNode;
}) {
  const n = tuning.strings.length;
  const neck = (n - 1) * stringGap;
  const width = nutX + lastFret * fretWidth;
  const height = top + neck + 26 + 14;
  const widths = stringWidths(tuning);
  const names = stringNames(named);
  const midNeck = top + neck / 2;
  return (
    <svg role="img" aria-label={label} viewBox={`-22 0 ${width + 24} ${height}`} className="block h-auto w-full select-none">
      {Array.from({ length: lastFret }, (_, i) => i + 1).map((f) => (
        <line
          key={f}
          x1={nutX + f * fretWidth}
          x2={nutX + f * fretWidth}
          y1={top}
          y2={top + neck}
          stroke="var(--border-strong)"
          strokeWidth={1}
        />
      ))}
      {inlays
        .filter((f) => f <= lastFret)
        .map((f) => (
          <circle key={f} cx={fretX(f)} cy={midNeck} r={3} fill="var(--border-strong)" />
        ))}
      {lastFret >= 12 && (
        <>
          <circle cx={fretX(12)} cy={top + neck / 4} r={3} fill="var(--border-strong)" />
          <circle cx={fretX(12)} cy={top + (3 * neck) / 4} r={3} fill="var(--border-strong)" />
        </>
      )}
      <line x1={nutX} x2={nutX} y1={14} y2={top + neck + 4} stroke="var(--text)" strokeWidth={3} />
      {tuning.strings.map((_, i) => (
        <line
          key={i}
          x1={i === tuning.short ? nutX + 5 * fretWidth : 0}
          x2={width}
          y1={stringY(i, n)}
          y2={stringY(i, n)}
          stroke="var(--text-4)"
          strokeWidth={widths[i]}
        />
      ))}
      <g fontSize={11} fontWeight={500} fill="var(--text-3)">
        {names.map((name, i) => (
          <text key={i} x={-6} y={stringY(i, n)} textAnchor="end" dominantBaseline="central">
            {name}
          </text>
        ))}
        {[...inlays, 12]
          .filter((f) => f <= lastFret)
          .map((f) => (
            <text key={f} x={fretX(f)} y={top + neck + 26} textAnchor="middle">
              {f}
            </text>
          ))}
      </g>
      {children}
    </svg>
  );
}

function Dot({
  dot,
  string,
  count,
  colours,
  onDot,
}: {
  dot: FretboardDot;
  string: number;
  count: number;
  colours: boolean;
  onDot?: (pitch: number, string: number) => void;
}) {
  const x = fretX(dot.fret);
  const y = stringY(string, count);
  const fill = colours
    ? `var(--${stepFills[dot.step - 1] ?? "brand"})`
    : dot.root
      ? "var(--brand)"
      : "color-mix(in srgb, var(--text) 88%, transparent)";
  const ink = colours && !darkInk.has(dot.step) ? "white" : "var(--brand-ink)";
  const hear = onDot
    ? () => {
        recordControlUse("fretboard.note", "button");
        onDot(dot.pitch, count - string);
      }
    : undefined;
  return (
    <g
      data-pitch={dot.pitch}
      data-place={`${string}:${dot.fret}`}
      opacity={dot.dimmed ? 0.35 : 1}
      onClick={hear}
      className={hear ? "cursor-pointer" : undefined}
    >
      {dot.ringed && (
        <circle cx={x} cy={y} r={14.5} fill="none" strokeWidth={2} stroke={colours ? "var(--text)" : "var(--teal)"} />
      )}
      <circle cx={x} cy={y} r={11} fill={fill} />
      <text
        x={x}
        y={y}
        textAnchor="middle"
        dominantBaseline="central"
        fontWeight={700}
        fontSize={dot.label.length > 2 ? 8 : 9.5}
        fill={ink}
      >
        {dot.label}
      </text>
    </g>
  );
}

export function Fretboard({
  root,
  pattern,
  tuning,
  named,
  show,
  onDot,
}: {
  root: number;
  pattern: ScalePattern;
  tuning: Tuning;
  named?: Tuning;
  show: DotOptions;
  onDot?: (pitch: number, string: number) => void;
}) {
  const dots = fretboardDots({ root, pattern, tuning }, show);
  const count = tuning.strings.length;
  return (
    <FretboardFrame tuning={tuning} named={named} label={`${pattern.name} on the fretboard`}>
      {dots.map((list, string) =>
        list.map((dot) => (
          <Dot key={`${string}:${dot.fret}`} dot={dot} string={string} count={count} colours={show.colours} onDot={onDot} />
        )),
      )}
    </FretboardFrame>
  );
}

export interface FretMark {
  fret: number;
  note: string;
  degree: string;
  root: boolean;
}

export function MarksFretboard({
  marks,
  tuning,
  named,
  lastFret,
  labels,
  label,
}: {
  marks: readonly (readonly FretMark[])[];
  tuning: Tuning;
  named?: Tuning;
  lastFret?: number;
  labels: "degrees" | "notes";
  label: string;
}) {
  const count = tuning.strings.length;
  return (
    <FretboardFrame tuning={tuning} named={named} lastFret={lastFret} label={label}>
      {marks.map((list, string) =>
        list.map((mark) => (
          <Dot
            key={`${string}:${mark.fret}`}
            dot={{
              fret: mark.fret,
              pitch: tuning.strings[string]! + mark.fret,
              root: mark.root,
              step: 1,
              label: labels === "notes" ? mark.note : mark.degree,
              dimmed: false,
              ringed: false,
            }}
            string={string}
            count={count}
            colours={false}
          />
        )),
      )}
    </FretboardFrame>
  );
}
