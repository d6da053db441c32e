// The "Song" rows of a tab's details: title, artist, key, scale, tuning and capo, with what a
// retune changed.
import type { model } from "@coderline/alphatab";
import { isTabTuningId, matchTuning, pitchName, stringNames, type Tuning } from "../../theory/tunings";
import type { RetunePlan, SongKey } from "../playback/tab";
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

const noteNames = (strings: readonly number[]) => strings.map((p) => pitchName(p, false)).join(" ");
const knownName = (tuning: Tuning) => `${tuning.name} · ${stringNames(tuning).join(" ")}`;

export function songDetailsRows(
  tab: { title: string; artist: string },
  score: model.Score | null,
  track: number,
  songKey: SongKey | null,
  userTunings: readonly Tuning[],
  retuned: { plan: RetunePlan | null; original: { strings: number[]; capo: number } } | null,
): DetailsRow[] {
  const rows: DetailsRow[] = [{ label: "Title", value: tab.title, lines: [] }];
  if (tab.artist.trim()) rows.push({ label: "Artist", value: tab.artist.trim(), lines: [] });
  if (!score) return rows;
  if (songKey) {
    if (songKey.major === null) {
      rows.push({ label: "Key", value: songKey.key, lines: [{ text: "major or minor: no 3rd" }] });
      rows.push({ label: "Scale", value: String(songKey.scale), lines: [] });
    } else {
      rows.push({ label: "Key", value: songKey.key, lines: songKey.secondKey ? [{ text: `or ${songKey.secondKey}` }] : [] });
      const scale = typeof songKey.scale === "string" ? null : songKey.scale;
      rows.push({
        label: "Scale",
        value: scale?.name ?? String(songKey.scale),
        link: scale ? { root: songKey.root, pattern: scale.id } : undefined,
        caution:
          songKey.fit !== null && songKey.fit < 90 ? `${songKey.fit} % of what the song plays lies in this scale` : undefined,
        lines: songKey.otherScales.map((s) => ({ text: `or ${s.name}`, link: { root: songKey.root, pattern: s.id } })),
      });
    }
  }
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
