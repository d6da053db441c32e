// The Identify view: frets marked on the neck, the chords they name, and the chosen one in the
// chord panel.
import { useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import { KeyHints, type KeyHint } from "../../kit/key-hints";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { completionMarks, fitMarks, markedNoteNames, markVoicingIndex, type Mark } from "../../theory/identify";
import type { ShownChord } from "../../theory/chordCatalogue";
import type { Tuning } from "../../theory/tunings";
import { screenTakesKey } from "../../kit/screen-keys";
import { auditionString, referenceTuning, soundingTuning } from "../playback";
import { isScreenKey } from "../../widgets/transportBar";
import { FretboardFrame, fretX, stringY } from "../../widgets/Fretboard";
import { ChordPanel, play } from "./ChordPanel";
import { SectionTitle, useColumnFold, ViewHeader } from "./controls";
import {
  anyMarked,
  clickFret,
  clickOpen,
  identifyLastFret,
  marksVoicing,
  resultRows,
  sounds,
  type MarkClick,
} from "./identifyView";
import { chordsScreen, patchChordsScreen, voicingChoice } from "./screenState";
import { panelVoicing } from "./shownChord";

const nutX = 28;
const fretWidth = 36;
const stringGap = 22;

function MarkGlyph({ mark, string, count, faint }: { mark: Mark; string: number; count: number; faint?: boolean }) {
  if (mark === null) return null;
  const y = stringY(string, count);
  const opacity = faint ? 0.35 : 1;
  if (mark === "x" || mark === 0)
    return (
      <text
        x={fretX(0)}
        y={y}
        textAnchor="middle"
        dominantBaseline="central"
        fontSize={13}
        fontWeight={700}
        fill="var(--text)"
        opacity={opacity}
        data-mark={`${string}:${mark}`}
        pointerEvents="none"
      >
        {mark === "x" ? "×" : "○"}
      </text>
    );
  return (
    <circle
      cx={fretX(mark)}
      cy={y}
      r={10}
      fill={faint ? "none" : "var(--brand)"}
      stroke={faint ? "var(--brand)" : "none"}
      strokeWidth={2}
      opacity={opacity}
      data-mark={`${string}:${mark}`}
      pointerEvents="none"
    />
  );
}

function MarkingFretboard({
  marks,
  faint,
  tuning,
  named,
  onClick,
}: {
  marks: readonly Mark[];
  faint: readonly Mark[];
  tuning: Tuning;
  named: Tuning;
  onClick: (string: number, fret: number) => void;
}) {
  const [hover, setHover] = useState<{ string: number; fret: number } | null>(null);
  const n = tuning.strings.length;
  const zones = [];
  for (let s = 0; s < n; s++) {
    const y = stringY(s, n) - stringGap / 2;
    for (let f = 0; f <= identifyLastFret; f++) {
      const x = f === 0 ? -22 : nutX + (f - 1) * fretWidth;
      const width = f === 0 ? nutX + 22 : fretWidth;
      zones.push(
        <rect
          key={`${s}:${f}`}
          x={x}
          y={y}
          width={width}
          height={stringGap}
          fill="transparent"
          className="cursor-pointer"
          data-fret={`${s}:${f}`}
          {...usageAttrs(f === 0 ? "identify.box" : "identify.fret")}
          onPointerEnter={() => setHover({ string: s, fret: f })}
          onPointerLeave={() => setHover((h) => (h?.string === s && h.fret === f ? null : h))}
          onClick={() => onClick(s, f)}
        />,
      );
    }
  }
  const preview = hover && marks[hover.string] !== hover.fret ? hover : null;
  return (
    <FretboardFrame tuning={tuning} named={named} lastFret={identifyLastFret} label="The fretboard to mark">
      {faint.map((m, s) =>
        m !== null && m !== marks[s] && marks[s] !== m ? <MarkGlyph key={`c${s}`} mark={m} string={s} count={n} faint /> : null,
      )}
      {marks.map((m, s) => (
        <MarkGlyph key={`m${s}`} mark={m} string={s} count={n} />
      ))}
      {preview ? <MarkGlyph mark={preview.fret === 0 ? 0 : preview.fret} string={preview.string} count={n} faint /> : null}
      {zones}
    </FretboardFrame>
  );
}

function useIdentifyKeys(handlers: { strum: () => void; arpeggio: () => void; clear: () => void; move: (by: number) => void }) {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isScreenKey(event) || !screenTakesKey(event) || event.shiftKey) return;
      const h = latest.current;
      const key = event.key.toLowerCase();
      if (key === "s" && !event.repeat) h.strum();
      else if (key === "a" && !event.repeat) h.arpeggio();
      else if ((event.key === "Backspace" || event.key === "Delete") && !event.repeat) h.clear();
      else if (event.key === "ArrowUp" || event.key === "ArrowDown") h.move(event.key === "ArrowUp" ? -1 : 1);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

export function IdentifyView() {
  const state = chordsScreen.use();
  const sounding = soundingTuning.use();
  const named = referenceTuning.use();
  const choice = voicingChoice.use();
  const marks = useMemo(() => fitMarks(state.marks, sounding), [state.marks, sounding]);
  const marksKey = `${marks.map((m) => m ?? "-").join(",")}|${sounding.strings.join("-")}`;
  const { rows, close } = useMemo(() => resultRows(marks, sounding), [marks, sounding]);
  const [chosen, setChosen] = useState({ key: marksKey, index: 0 });
  const index = chosen.key === marksKey ? Math.min(chosen.index, Math.max(0, rows.length - 1)) : 0;
  const row = rows[index];
  const [override, setOverride] = useState<{ key: string; shown: ShownChord } | null>(null);
  const rowKey = `${marksKey}#${index}`;
  const shown: ShownChord | null = override?.key === rowKey ? override.shown : (row?.result.shown ?? null);
  const fallback = row && !override ? (markVoicingIndex(row.result, marks, sounding) ?? 0) : 0;
  const shape = panelVoicing(shown, sounding, choice, fallback, `|${marksKey}`);
  const faint = row ? completionMarks(row.result, marks, sounding) : [];
  const noteNames = markedNoteNames(marks, sounding, row?.result.shown.chord);
  const audible = sounds(marks);
  const marked = anyMarked(marks);
  const list = useRef<HTMLDivElement>(null);
  const [measure, fold] = useColumnFold();

  useEffect(() => {
    list.current?.querySelector('[aria-current="true"]')?.scrollIntoView({ block: "nearest" });
  }, [index, marksKey]);

  const apply = (click: MarkClick) => {
    patchChordsScreen({ marks: click.marks });
    if (click.heard) void auditionString(click.heard.key, click.heard.string);
  };
  const strumMarks = (way: "strum" | "arpeggio") => {
    if (audible) play(marksVoicing(marks), way);
  };
  const clear = () => patchChordsScreen({ marks: sounding.strings.map(() => null) });

  useIdentifyKeys({
    strum: () => {
      if (!audible) return;
      recordControlUse("chord.strum", "shortcut");
      strumMarks("strum");
    },
    arpeggio: () => {
      if (!audible) return;
      recordControlUse("chord.arpeggio", "shortcut");
      strumMarks("arpeggio");
    },
    clear: () => {
      if (!marked) return;
      recordControlUse("identify.clear", "shortcut");
      clear();
    },
    move: (by) => {
      if (rows.length < 2) return;
      const next = Math.min(rows.length - 1, Math.max(0, index + by));
      recordControlUse("identify.pick", "shortcut", { option: rows[next]!.result.shown.chord.id });
      setChosen({ key: marksKey, index: next });
    },
  });

  const hints: KeyHint[] = [
    ...(rows.length > 1 ? [{ keys: ["↑", "↓"], label: "chord" }] : []),
    ...(audible
      ? [
          { keys: ["S"], label: "strum" },
          { keys: ["A"], label: "arpeggio" },
        ]
      : []),
    ...(marked ? [{ keys: ["Backspace"], label: "clear" }] : []),
  ];

  const resultRow = (r: (typeof rows)[number], i: number) => (
    <li key={`${r.name}-${i}`}>
      <button
        type="button"
        aria-current={i === index ? "true" : undefined}
        className={classNames(
          "flex w-full items-center gap-4 rounded-lg border px-3 py-2 text-left outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
          i === index ? "border-brand" : "border-border-soft",
        )}
        {...usageAttrs("identify.pick", r.result.shown.chord.id)}
        onClick={() => setChosen({ key: marksKey, index: i })}
      >
        <span className="flex min-w-28 flex-col">
          <span className="text-title font-semibold">{r.name}</span>
          {r.other ? <span className="text-callout text-text-3">{r.other}</span> : null}
          {r.also ? <span className="text-caption text-text-3">{r.also}</span> : null}
        </span>
        <span className="flex flex-1 flex-wrap gap-3 text-callout tabular-nums" aria-label="Tones">
          {r.tones.map((t, k) => (
            <span key={k} className={classNames("flex flex-col items-center leading-tight", !t.sounds && "opacity-40")}>
              <span className="text-caption text-text-3">{t.optional ? `(${t.degree})` : t.degree}</span>
              <span>{t.optional ? `(${t.note})` : t.note}</span>
            </span>
          ))}
        </span>
        {r.note ? <span className="text-callout text-text-3">{r.note}</span> : null}
      </button>
    </li>
  );

  return (
    <div ref={measure} className="flex min-h-0 flex-1">
      <section aria-label="Identify" className="flex min-w-0 flex-1 flex-col gap-5 overflow-y-auto p-6">
        <ViewHeader view="identify" />
        {/* the neck takes the centre's width: the column folds before it gets too small to click */}
        <div className="shrink-0">
          <MarkingFretboard
            marks={marks}
            faint={faint}
            tuning={sounding}
            named={named}
            onClick={(s, f) => apply(f === 0 ? clickOpen(marks, sounding, s) : clickFret(marks, sounding, s, f))}
          />
        </div>
        <section aria-label="What is marked" className="flex flex-wrap items-center gap-3">
          <SectionTitle>What is marked</SectionTitle>
          <span className="text-body font-semibold" aria-label="Marked notes">
            {noteNames.join(" ")}
          </span>
          <div className="ml-auto flex gap-2">
            <Button variant="outline" size="sm" disabled={!audible} data-usage="chord.strum" onClick={() => strumMarks("strum")}>
              Strum
            </Button>
            <Button
              variant="outline"
              size="sm"
              disabled={!audible}
              data-usage="chord.arpeggio"
              onClick={() => strumMarks("arpeggio")}
            >
              Arpeggio
            </Button>
            <Button variant="outline" size="sm" disabled={!marked} data-usage="identify.clear" onClick={clear}>
              Clear
            </Button>
          </div>
        </section>
        <div ref={list} aria-label="Results" role="region" className="flex flex-col gap-2">
          {!audible ? (
            <p className="m-0 text-callout text-text-3">Click the frets you hold. Quavelin names the chord.</p>
          ) : rows.length === 0 ? (
            <p className="m-0 text-callout text-text-3">No chord has these notes.</p>
          ) : (
            <>
              <ul className="m-0 flex list-none flex-col gap-2 p-0">{rows.slice(0, close).map((r, i) => resultRow(r, i))}</ul>
              {close < rows.length ? (
                <>
                  <SectionTitle>Close</SectionTitle>
                  <ul className="m-0 flex list-none flex-col gap-2 p-0">
                    {rows.slice(close).map((r, i) => resultRow(r, close + i))}
                  </ul>
                </>
              ) : null}
            </>
          )}
        </div>
        <KeyHints hints={hints} />
      </section>
      <ChordPanel
        shown={shown}
        shape={shape}
        fold={fold}
        onShow={(next) => {
          setOverride({ key: rowKey, shown: next });
          const first = panelVoicing(next, sounding, null);
          if (first.voicing) play(first.voicing, "strum");
          voicingChoice.set(null);
        }}
      />
    </div>
  );
}
