// The tuning lists: the tuner's column, the tuning menu and the "Pick a Tuning" dialog group the
// same tunings by place, and search them by name, other names, instrument and string notes.
import { bestSearchRank, compareRanks, type Rank } from "../../kit/search";
import {
  allowedOnScreens,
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

// Where a tuning is chosen decides what is offered and under which usage names.
export type TuningPlace = "screens" | "exercise" | { tab: string };

export function offeredAt(place: TuningPlace, tuning: Tuning): boolean {
  if (place === "screens") return allowedOnScreens(tuning);
  if (place === "exercise") return true;
  return tuning.instrument === place.tab;
}

export function placeUsage(place: TuningPlace): { tuning: string; allTunings: string } {
  if (place === "screens") return { tuning: "view.tuning", allTunings: "view.all-tunings" };
  if (place === "exercise") return { tuning: "exercise-form.tuning", allTunings: "exercise-form.all-tunings" };
  return { tuning: "retune.tuning", allTunings: "retune.all-tunings" };
}

export function pickerGroups(own: readonly Tuning[], place: TuningPlace): TuningGroup[] {
  const groups: TuningGroup[] = [{ caption: "My Tunings", tunings: own.filter((t) => offeredAt(place, t)) }];
  for (const instrument of instruments)
    groups.push({
      caption: instrument.name,
      tunings: builtInTunings.filter((t) => t.instrument === instrument.id && offeredAt(place, t)),
    });
  return groups.filter((g) => g.tunings.length > 0);
}

export function menuGroups(tuning: Tuning, place: TuningPlace): { inUse: Tuning | null; groups: TuningGroup[] } {
  const common = builtInTunings.filter((t) => t.common);
  const groups =
    typeof place === "object"
      ? grouped(
          common.filter((t) => t.instrument === place.tab),
          commonCaption,
        )
      : [
          {
            caption: "",
            tunings: common.filter((t) => t.instrument === "guitar" && t.strings.length === 6 && offeredAt(place, t)),
          },
        ].filter((g) => g.tunings.length > 0);
  const listed = groups.some((g) => g.tunings.some((t) => t.id === tuning.id));
  return { inUse: listed ? null : tuning, groups };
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
