// The "Song" rows of a tab's details: title, artist, key, scale, tuning and capo, with what a
// retune changed. Tuning matching here is this folder's own until the theory core offers it.
import type { model } from "@coderline/alphatab";
import type { RetunePlan } from "./retune";
import { retunedLines } from "./retuneTexts";
import { flatNames, sharpNames, type SongKey } from "./songKey";

export interface KnownTuning {
  id: string;
  instrument: string;
  name: string;
  strings: number[];
  flats?: boolean;
}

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
  saveTuning?: KnownTuning;
  changeTuning?: boolean;
  originalTuning?: boolean;
}

const noteNames = (strings: number[], flats = false) =>
  strings.map((p) => (flats ? flatNames : sharpNames)[((p % 12) + 12) % 12]!).join(" ");

function guessInstrument(strings: number[]): string {
  return Math.min(...strings) < 30 && strings.length <= 6 ? "bass" : "guitar";
}

export function matchTuning(
  target: { strings: number[]; capo: number },
  builtIn: KnownTuning[],
  user: KnownTuning[],
): { tuning: KnownTuning; capo: number } | null {
  if (target.strings.length < 3 || target.strings.length > 10) return null;
  let { strings, capo } = target;
  if (capo > 12) {
    strings = strings.map((s) => s + capo);
    capo = 0;
  }
  const same = (t: KnownTuning) => t.strings.length === strings.length && t.strings.every((s, i) => s === strings[i]);
  const instrument = guessInstrument(strings);
  const found = builtIn.find((t) => t.instrument === instrument && same(t)) ?? builtIn.find(same) ?? user.find(same);
  if (found) return { tuning: found, capo };
  return {
    tuning: { id: `tab:${strings.join("-")}`, instrument, name: `Tab: ${noteNames(strings)}`, strings },
    capo,
  };
}

export function songDetailsRows(
  tab: { title: string; artist: string },
  score: model.Score | null,
  track: number,
  songKey: SongKey | null,
  tunings: { builtIn: KnownTuning[]; user: KnownTuning[] },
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
    const match = matchTuning({ strings, capo }, tunings.builtIn, tunings.user);
    const row: DetailsRow = { label: "Tuning", value: noteNames(strings), lines: [] };
    if (match) {
      capo = match.capo;
      row.changeTuning = true;
      if (match.tuning.id.startsWith("tab:")) {
        row.value = match.tuning.name;
        row.saveTuning = match.tuning;
      } else row.value = `${match.tuning.name} · ${noteNames(match.tuning.strings, match.tuning.flats)}`;
    }
    const planned = retuned?.plan?.tracks[track];
    if (retuned && planned && (planned.kind === "placed" || planned.kind === "raised")) {
      const original = retuned.original;
      const known = matchTuning(original, tunings.builtIn, tunings.user);
      const text =
        known && !known.tuning.id.startsWith("tab:")
          ? `${known.tuning.name} · ${noteNames(original.strings, known.tuning.flats)}`
          : noteNames(original.strings);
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
