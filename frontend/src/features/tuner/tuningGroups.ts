// The tunings column's content: every tuning in reference groups, and the search over them by
// name, other names, instrument and string notes.
import type { CustomTuning } from "../../bridge/records";
import {
  builtInTunings,
  instrumentName,
  instruments,
  stringNames,
  stringNamesWithOctave,
  type Tuning,
} from "../../theory/tunings";

export interface TuningGroup {
  caption: string;
  tunings: Tuning[];
}

export function userTuning(record: CustomTuning): Tuning {
  return {
    id: record.id,
    name: record.name,
    instrument: record.instrument,
    strings: [...record.strings],
    flats: record.flats,
    short: record.short,
    others: [],
    common: false,
  };
}

/** Guitars with other than six strings are captioned by their count; the rest by instrument. */
export function commonCaption(tuning: Tuning): string {
  if (tuning.instrument === "guitar" && tuning.strings.length !== 6) return `${tuning.strings.length}-String Guitar`;
  return instrumentName(tuning.instrument);
}

function grouped(tunings: readonly Tuning[], caption: (tuning: Tuning) => string): TuningGroup[] {
  const groups = new Map<string, Tuning[]>();
  for (const tuning of tunings) {
    const key = caption(tuning);
    const list = groups.get(key);
    if (list) list.push(tuning);
    else groups.set(key, [tuning]);
  }
  return [...groups].map(([caption, list]) => ({ caption, tunings: list }));
}

export function tunerGroups(own: readonly Tuning[]): TuningGroup[] {
  const groups: TuningGroup[] = [{ caption: "My Tunings", tunings: [...own] }];
  const common = builtInTunings.filter((t) => t.common);
  groups.push(...grouped(common, commonCaption));
  for (const instrument of instruments) {
    const hasCommon = common.some((t) => t.instrument === instrument.id);
    groups.push({
      caption: hasCommon ? `More ${instrument.name} Tunings` : instrument.name,
      tunings: builtInTunings.filter((t) => t.instrument === instrument.id && !t.common),
    });
  }
  return groups.filter((g) => g.tunings.length > 0);
}

export function flatTunings(groups: readonly TuningGroup[]): Tuning[] {
  return groups.flatMap((g) => g.tunings);
}

const wordCharacter = /[\p{L}\p{N}]/u;

// Each query character takes a later letter or digit of the text that starts a word or lies in
// the word of the previous match; every way of matching is tried.
function matchesAtWordStarts(query: string[], text: string[]): boolean {
  const inWord = text.map((c) => wordCharacter.test(c));
  const word: number[] = [];
  let count = -1;
  for (let j = 0; j < text.length; j++) {
    if (inWord[j] && (j === 0 || !inWord[j - 1])) count += 1;
    word.push(inWord[j] ? count : -1);
  }
  const failed = new Set<string>();
  const from = (i: number, previous: number): boolean => {
    if (i === query.length) return true;
    const key = `${i}:${previous}`;
    if (failed.has(key) || !wordCharacter.test(query[i]!)) return false;
    for (let j = previous + 1; j < text.length; j++) {
      if (!inWord[j] || text[j] !== query[i]) continue;
      const startsWord = j === 0 || !inWord[j - 1];
      const sameWord = previous >= 0 && word[j] === word[previous];
      if ((startsWord || sameWord) && from(i + 1, j)) return true;
    }
    failed.add(key);
    return false;
  };
  return query.length > 0 && from(0, -1);
}

function inOrder(query: string[], text: string): boolean {
  let at = 0;
  for (const c of query) {
    at = text.indexOf(c, at);
    if (at < 0) return false;
    at += c.length;
  }
  return true;
}

/** Tier × 1000 + the text's length; lower is better; undefined when the text doesn't match. */
export function searchRank(query: string, text: string): number | undefined {
  const q = query.trim().toLowerCase();
  if (q === "") return undefined;
  const t = text.toLowerCase();
  const compact = [...q.replace(/\s+/gu, "")];
  let tier: number;
  if (t.startsWith(q)) tier = 0;
  else if (matchesAtWordStarts(compact, [...t])) tier = 1;
  else if (t.includes(q)) tier = 2;
  else if (inOrder(compact, t)) tier = 3;
  else return undefined;
  return tier * 1000 + t.length;
}

export function bestSearchRank(query: string, texts: readonly string[]): number | undefined {
  let best: number | undefined;
  for (const text of texts) {
    const rank = searchRank(query, text);
    if (rank !== undefined && (best === undefined || rank < best)) best = rank;
  }
  return best;
}

function byRank<T extends { rank: number }>(list: T[]): T[] {
  // Array sort is stable: equal ranks keep the list's order.
  return list.sort((a, b) => a.rank - b.rank);
}

export function searchTunings(query: string, tunings: readonly Tuning[]): Tuning[] {
  if (query.trim() === "") return [...tunings];
  const notes = query.replace(/\s+/gu, "").toLowerCase();
  const byName: { tuning: Tuning; rank: number }[] = [];
  const byNotes: Tuning[] = [];
  const weak: { tuning: Tuning; rank: number }[] = [];
  for (const tuning of tunings) {
    const rank = bestSearchRank(query, [tuning.name, ...tuning.others, instrumentName(tuning.instrument)]);
    if (rank !== undefined && rank < 3000) byName.push({ tuning, rank });
    else if (
      stringNames(tuning).join("").toLowerCase().includes(notes) ||
      stringNamesWithOctave(tuning).join("").toLowerCase().includes(notes)
    )
      byNotes.push(tuning);
    else if (rank !== undefined) weak.push({ tuning, rank });
  }
  return [...byRank(byName).map((m) => m.tuning), ...byNotes, ...byRank(weak).map((m) => m.tuning)];
}
