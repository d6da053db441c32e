// The "Tuning" and "Capo" rows of a file's details (a tab's, a tab exercise's): the shown track's
// tuning as it plays, and what a retune changed.
import type { model } from "@coderline/alphatab";
import { isTabTuningId, matchTuning, pitchName, stringNames, type Tuning } from "../../theory/tunings";
import type { Retuned, RetunePlan } from "../../features/playback/tab";
import { retunedLines } from "./retuneTexts";

export interface DetailsLine {
  text: string;
  link?: { root: number; pattern: string };
}

export interface DetailsRow {
  label: string;
  value: string;
  lines: DetailsLine[];
  link?: { root: number; pattern: string };
  caution?: string;
  saveTuning?: Tuning;
  changeTuning?: boolean;
  originalTuning?: boolean;
}

// What the file's own tuning was, for the lines under a retuned track's row.
export interface RetunedTrack {
  plan: RetunePlan | null;
  original: { strings: number[]; capo: number };
}

// The plan of a prepared file and the shown track's own tuning in it, none without that track.
export function retunedTrack(retuned: Retuned, track: number): RetunedTrack | null {
  const info = retuned.tracks[track];
  return info ? { plan: retuned.plan, original: { strings: info.strings, capo: info.capo } } : null;
}

const noteNames = (strings: readonly number[]) => strings.map((p) => pitchName(p, false)).join(" ");
const knownName = (tuning: Tuning) => `${tuning.name} · ${stringNames(tuning).join(" ")}`;

export function tuningRows(
  score: model.Score,
  track: number,
  userTunings: readonly Tuning[],
  retuned: RetunedTrack | null,
): DetailsRow[] {
  const rows: DetailsRow[] = [];
  const staff = score.tracks[track]?.staves[0];
  const strings = staff && staff.isStringed && !staff.isPercussion ? [...staff.tuning].reverse() : [];
  let capo = staff?.capo ?? 0;
  if (strings.length === 0) rows.push({ label: "Tuning", value: "-", lines: [] });
  else {
    const match = matchTuning({ strings, capo }, userTunings);
    const row: DetailsRow = { label: "Tuning", value: noteNames(strings), lines: [] };
    if (match) {
      capo = match.capo;
      row.changeTuning = true;
      if (isTabTuningId(match.tuning.id)) {
        row.value = match.tuning.name;
        row.saveTuning = match.tuning;
      } else row.value = knownName(match.tuning);
    }
    const planned = retuned?.plan?.tracks[track];
    if (retuned && planned && (planned.kind === "placed" || planned.kind === "raised")) {
      const original = retuned.original;
      const known = matchTuning(original, userTunings);
      const text = known && !isTabTuningId(known.tuning.id) ? knownName(known.tuning) : noteNames(original.strings);
      row.lines = retunedLines(text, original.capo, retuned.plan!.shift, planned.kind === "placed" ? planned.counts : null).map(
        (t) => ({ text: t }),
      );
      row.originalTuning = true;
    }
    rows.push(row);
  }
  if (capo > 0) rows.push({ label: "Capo", value: String(capo), lines: [] });
  return rows;
}
