// The tunings column's content: every tuning in reference groups, and the search over them by
// name, other names, instrument and string notes.
import type { CustomTuning } from "../../bridge/records";
import { bestSearchRank, compareRanks, type Rank } from "../library/search";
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

function byRank<T extends { rank: Rank }>(list: T[]): T[] {
  // Array sort is stable: equal ranks keep the list's order.
  return list.sort((a, b) => compareRanks(a.rank, b.rank));
}

export function searchTunings(query: string, tunings: readonly Tuning[]): Tuning[] {
  if (query.trim() === "") return [...tunings];
  const notes = query.replace(/\s+/gu, "").toLowerCase();
  const byName: { tuning: Tuning; rank: Rank }[] = [];
  const byNotes: Tuning[] = [];
  const weak: { tuning: Tuning; rank: Rank }[] = [];
  for (const tuning of tunings) {
    const rank = bestSearchRank(query, [tuning.name, ...tuning.others, instrumentName(tuning.instrument)]);
    if (rank && rank.tier < 3) byName.push({ tuning, rank });
    else if (
      stringNames(tuning).join("").toLowerCase().includes(notes) ||
      stringNamesWithOctave(tuning).join("").toLowerCase().includes(notes)
    )
      byNotes.push(tuning);
    else if (rank) weak.push({ tuning, rank });
  }
  return [...byRank(byName).map((m) => m.tuning), ...byNotes, ...byRank(weak).map((m) => m.tuning)];
}
