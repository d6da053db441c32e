// The chord panel: the shown chord's diagram with its dots, what to listen to, its notes, its
// inversions and its voicings, which can be dragged onto the timeline.
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import {
  chordNotes,
  displayName,
  inversionChoice,
  rootPcOf,
  toneOfPitch,
  type InversionName,
  type ShownChord,
  type Voicing,
} from "../../theory/chordCatalogue";
import { mod12 } from "../../theory/notes";
import type { Tuning } from "../../theory/tunings";
import { capoShapeName, referenceCapo, referenceTuning, soundingTuning } from "../playback";
import { MarksFretboard, type FretMark } from "../../widgets/Fretboard";
import { ChordDiagram, diagramTexts } from "../../widgets/chordDiagram";
import { playChord } from "../../widgets/chordPicker";
import { beginChordDrag } from "../../widgets/timeline";
import { Segmented, SectionTitle, SideColumn, type ColumnFold, type SegmentOption } from "./controls";
import { chooseVoicing, chordsScreen, patchChordsScreen, type DotsMode } from "./screenState";
import type { PanelVoicing } from "./shownChord";

const dotsOptions: SegmentOption<DotsMode>[] = [
  { value: "fingers", label: "Fingers" },
  { value: "notes", label: "Notes" },
  { value: "degrees", label: "Degrees" },
];

const inversionLabels: { value: InversionName | "none"; label: string }[] = [
  { value: "none", label: "None" },
  { value: "first", label: "First" },
  { value: "second", label: "Second" },
  { value: "third", label: "Third" },
];

/** The chord's tones (and a bass outside them) up to fret 12, for a chord the instrument cannot voice. */
export function toneMarks(shown: ShownChord, tuning: Tuning, lastFret = 12): FretMark[][] {
  const { chord, bass } = shown;
  const rootPc = rootPcOf(chord);
  const pcs = new Set(chord.kind.tones.map((t) => mod12(rootPc + t.semitones)));
  if (bass !== undefined) pcs.add(mod12(bass));
  return tuning.strings.map((open) => {
    const marks: FretMark[] = [];
    for (let fret = 0; fret <= lastFret; fret++) {
      const pitch = open + fret;
      if (!pcs.has(mod12(pitch))) continue;
      const tone = toneOfPitch(pitch, chord.spelling, chord.kind);
      marks.push({ fret, note: tone.note, degree: tone.degree, root: mod12(pitch) === rootPc });
    }
    return marks;
  });
}

export function play(voicing: Voicing | undefined, way: "strum" | "arpeggio"): void {
  if (voicing) playChord(voicing, way);
}

export function ChordPanel({
  shown,
  shape,
  onShow,
  fold,
}: {
  shown: ShownChord | null;
  shape: PanelVoicing;
  fold?: ColumnFold;
  /** Shows another chord of the same root: an inversion, or the chord without its bass. */
  onShow: (shown: ShownChord) => void;
}) {
  const { dots } = chordsScreen.use();
  const sounding = soundingTuning.use();
  const named = referenceTuning.use();
  const capo = referenceCapo.use();
  return (
    <SideColumn title="Chord" fold={fold}>
      <section aria-label="Show" className="flex items-center gap-3">
        <span className="text-callout text-text-3">Dots</span>
        <Segmented
          label="Dots"
          value={dots}
          options={dotsOptions}
          usage="chords.dots"
          onChange={(d) => patchChordsScreen({ dots: d })}
        />
      </section>
      {shown ? (
        <ShownChordBody shown={shown} shape={shape} dots={dots} sounding={sounding} named={named} capo={capo} onShow={onShow} />
      ) : null}
    </SideColumn>
  );
}

function ShownChordBody({
  shown,
  shape,
  dots,
  sounding,
  named,
  capo,
  onShow,
}: {
  shown: ShownChord;
  shape: PanelVoicing;
  dots: DotsMode;
  sounding: Tuning;
  named: Tuning;
  capo: number;
  onShow: (shown: ShownChord) => void;
}) {
  const name = displayName(shown);
  const held = capoShapeName(shown, capo);
  const { voicing, list, index } = shape;
  const textsOf = (v: Voicing) => (dots === "fingers" ? undefined : diagramTexts(v, sounding.strings, dots, shown.chord));
  const inversion = inversionChoice(shown);
  const notes = chordNotes(shown.chord.spelling, shown.chord.kind, shown.bass);
  const strings = sounding.strings.length;

  const showInversion = (choice: InversionName | "none") => {
    const bass = choice === "none" ? undefined : inversion.basses[choice];
    const next: ShownChord = bass === undefined ? { chord: shown.chord } : { chord: shown.chord, bass };
    onShow(next);
  };

  return (
    <>
      <section aria-label="The chord" className="flex flex-col items-center gap-2">
        {voicing ? (
          <button
            type="button"
            aria-label={`Strum ${name}`}
            data-usage="chord.strum"
            className="rounded-lg outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]"
            onClick={() => play(voicing, "strum")}
          >
            <ChordDiagram
              entry={shown.chord}
              shape={voicing}
              name={name}
              texts={textsOf(voicing)}
              size="huge"
              showName
              roomForSecondName
              held={held}
              strings={strings}
            />
          </button>
        ) : (
          <div className="flex w-full flex-col gap-2">
            <p className="m-0 text-callout text-text-3">No voicing on this instrument</p>
            <MarksFretboard
              marks={toneMarks(shown, sounding)}
              tuning={sounding}
              named={named}
              lastFret={12}
              labels={dots === "notes" ? "notes" : "degrees"}
              label={`The tones of ${name} on the neck`}
            />
            <div className="text-center">
              <div className="text-title font-semibold">{name}</div>
              {shown.bass === undefined && shown.chord.other ? (
                <div className="text-callout text-text-3">{shown.chord.other}</div>
              ) : null}
              {held ? <div className="text-callout text-text-3">{held}</div> : null}
            </div>
          </div>
        )}
      </section>

      <section aria-label="Listen" className="flex flex-col gap-2">
        <SectionTitle>Listen</SectionTitle>
        <div className="flex gap-2">
          <Button variant="outline" size="sm" disabled={!voicing} data-usage="chord.strum" onClick={() => play(voicing, "strum")}>
            Strum
            <kbd className="text-caption text-text-3">S</kbd>
          </Button>
          <Button
            variant="outline"
            size="sm"
            disabled={!voicing}
            data-usage="chord.arpeggio"
            onClick={() => play(voicing, "arpeggio")}
          >
            Arpeggio
            <kbd className="text-caption text-text-3">A</kbd>
          </Button>
        </div>
      </section>

      <section aria-label="Notes" className="flex flex-col gap-2">
        <SectionTitle>Notes</SectionTitle>
        <ul className="m-0 flex list-none flex-wrap gap-3 p-0 text-callout tabular-nums">
          {notes.map((n, i) => (
            <li key={i} className="flex flex-col items-center leading-tight">
              <span className="text-caption text-text-3">{n.degree}</span>
              <span className="font-semibold">{n.note}</span>
            </li>
          ))}
        </ul>
      </section>

      <section aria-label="Inversions" className="flex flex-col gap-2">
        <SectionTitle>Inversions</SectionTitle>
        <Segmented
          label="Inversion"
          value={inversion.chosen}
          usage="chords.inversion"
          options={inversionLabels.map((o) => ({
            ...o,
            disabled: o.value !== "none" && inversion.basses[o.value] === undefined,
          }))}
          onChange={showInversion}
        />
      </section>

      <section aria-label="Voicings" className="flex flex-col gap-2">
        <SectionTitle>Voicings</SectionTitle>
        {list.length === 0 ? (
          <p className="m-0 text-callout text-text-3">No voicing</p>
        ) : (
          <ul className="m-0 grid list-none grid-cols-3 gap-2 p-0">
            {list.map((v, i) => (
              <li key={i}>
                <button
                  type="button"
                  aria-label={`Voicing ${i + 1} of ${name}`}
                  aria-current={i === index ? "true" : undefined}
                  data-usage="chords.voicing"
                  className={classNames(
                    "flex w-full touch-none justify-center rounded-lg border p-1 outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
                    i === index ? "border-brand" : "border-transparent",
                  )}
                  onPointerDown={(event) =>
                    beginChordDrag(event, {
                      chord: shown.chord.id,
                      bass: shown.bass ?? null,
                      ...(i > 0 ? { frets: v.frets } : {}),
                      name,
                    })
                  }
                  onClick={() => {
                    chooseVoicing(shape.showing, i);
                    play(v, "strum");
                  }}
                >
                  <ChordDiagram
                    entry={shown.chord}
                    shape={v}
                    name={name}
                    texts={textsOf(v)}
                    size="medium"
                    plain
                    strings={strings}
                  />
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </>
  );
}

/** Strums the first voicing of a chord that was just shown, on the sounding strings. */
export function strumFirst(shape: PanelVoicing): void {
  play(shape.list[0], "strum");
}
