// Finding chords for the picker: the groups of a level and root, and a typed text read as a chord
// or matched against the catalogue's names, with one typing error forgiven when nothing matches.
import {
  canonicalEntry,
  chordEntries,
  chordEntryOfFormula,
  chordGroups,
  entriesUpTo,
  type ChordEntry,
  type ChordGroup,
  type ChordTier,
  type ShownChord,
} from "../../theory/chordCatalogue";
import { chordRefusalText, normaliseChordText, parseChord } from "../../theory/chordSymbols";
import type { rootNames } from "../../theory/notes";

export type PickerRoot = "all" | (typeof rootNames)[number];

export interface ChordGroupList {
  group: ChordGroup;
  name: string;
  short: string;
  chords: ChordEntry[];
}

export function chordGroupsFor(tier: ChordTier, root: PickerRoot): ChordGroupList[] {
  const entries = entriesUpTo(tier).filter((e) => root === "all" || e.root === root);
  return chordGroups
    .map(({ group, name, short }) => ({ group, name, short, chords: entries.filter((e) => e.kind.group === group) }))
    .filter((g) => g.chords.length > 0);
}

/** The search key of a text: normalised, lower case, without blanks and parentheses. */
export function searchKey(text: string): string {
  return normaliseChordText(text)
    .toLowerCase()
    .replace(/[\s()]/g, "");
}

interface SearchName {
  root: string;
  name: string;
}

const searchNames: { entry: ChordEntry; names: SearchName[] }[] = chordEntries.map((entry) => {
  const names = [{ root: searchKey(entry.spelling), name: searchKey(entry.name) }];
  if (entry.other !== undefined) {
    const twinRoot = entry.other.slice(0, entry.other.length - entry.kind.symbol.length);
    names.push({ root: searchKey(twinRoot), name: searchKey(entry.other) });
  }
  return { entry, names };
});

/** Equal, or one changed, added, dropped or swapped character apart. */
export function withinOneEdit(a: string, b: string): boolean {
  if (Math.abs(a.length - b.length) > 1) return false;
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  const ra = a.slice(i);
  const rb = b.slice(i);
  if (ra === rb) return true;
  if (ra.length === rb.length) {
    if (ra.slice(1) === rb.slice(1)) return true;
    return ra.length >= 2 && ra[0] === rb[1] && ra[1] === rb[0] && ra.slice(2) === rb.slice(2);
  }
  return ra.length > rb.length ? ra.slice(1) === rb : rb.slice(1) === ra;
}

function ranked(score: (name: SearchName) => number | undefined): ChordEntry[] {
  const found: { entry: ChordEntry; rank: number; order: number }[] = [];
  searchNames.forEach(({ entry, names }, order) => {
    let best: number | undefined;
    for (const n of names) {
      const s = score(n);
      if (s === undefined) continue;
      const rank = s * 100 + n.name.length;
      if (best === undefined || rank < best) best = rank;
    }
    if (best !== undefined) found.push({ entry, rank: best, order });
  });
  return found.sort((a, b) => a.rank - b.rank || a.order - b.order).map((f) => f.entry);
}

export function searchChords(text: string): ChordEntry[] {
  const key = searchKey(text);
  if (key === "") return [];
  const direct = ranked(({ name }) => (name.startsWith(key) ? 0 : name.includes(key) ? 1 : undefined));
  if (direct.length > 0 || key.length < 4) return direct;
  return ranked(({ root, name }) => {
    if (!key.startsWith(root)) return undefined;
    const r = key.slice(root.length);
    const s = name.slice(root.length);
    if (withinOneEdit(r, s)) return 0;
    const near = [r.length - 1, r.length, r.length + 1].some((n) => n >= 0 && withinOneEdit(r, s.slice(0, n)));
    return near ? 1 : undefined;
  });
}

export type ChordTextReading = { reason: string } | { shown: ShownChord } | undefined;

export function readChordText(text: string): ChordTextReading {
  const reading = parseChord(text);
  if (!reading) return undefined;
  if ("refused" in reading) return { reason: chordRefusalText(reading.refused) };
  const { root, formula, bass } = reading.chord;
  const chord = chordEntryOfFormula(root, formula);
  return { shown: bass === undefined ? { chord } : { chord, bass } };
}

/** The typed chord first, then the catalogue's matches that are not the same chord. */
export function chordMatches(text: string): ShownChord[] {
  const reading = readChordText(text);
  const typed = reading && "shown" in reading ? reading.shown : undefined;
  const found = searchChords(text).map((chord): ShownChord => ({ chord }));
  if (!typed) return found;
  const same = canonicalEntry(typed.chord);
  return [typed, ...found.filter((f) => canonicalEntry(f.chord) !== same)];
}

export function pickerMatches(text: string, allowBass: boolean): ShownChord[] {
  if (!allowBass) {
    const seen = new Set<ChordEntry>();
    return chordMatches(text).flatMap(({ chord }) => {
      const same = canonicalEntry(chord);
      if (seen.has(same)) return [];
      seen.add(same);
      return [{ chord }];
    });
  }
  const reading = readChordText(text);
  if (reading && "shown" in reading) {
    if (reading.shown.bass !== undefined) return [reading.shown];
  } else if (/\/\s*[a-z]/i.test(text)) return [];
  return chordMatches(text);
}

export interface PickerGroup {
  group: ChordGroup | "found";
  name: string;
  short: string;
  chords: ShownChord[];
}

export interface PickerGroups {
  searching: boolean;
  groups: PickerGroup[];
  reason?: string;
}

export function chordPickerGroups(tier: ChordTier, root: PickerRoot, query: string, allowBass: boolean): PickerGroups {
  if (query.trim() === "") {
    return {
      searching: false,
      groups: chordGroupsFor(tier, root).map((g) => ({ ...g, chords: g.chords.map((chord) => ({ chord })) })),
    };
  }
  const found: PickerGroup = { group: "found", name: "Found", short: "Found", chords: pickerMatches(query, allowBass) };
  const reading = readChordText(query);
  return reading && "reason" in reading
    ? { searching: true, groups: [found], reason: reading.reason }
    : { searching: true, groups: [found] };
}
