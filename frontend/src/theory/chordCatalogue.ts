// The chord vocabulary that is stored and shown: the 60 catalogue formulas, chord kinds made on demand,
// chord entries under both enharmonic root names, and the stored voicings of the named kinds.
import {
  analyseFormula,
  chordName,
  chordSymbol,
  chordTones,
  formulaKey,
  spellTone,
  splitDegrees,
  type ChordFormula,
  type ChordTone,
} from "./chordFormulas";
import { parseChord } from "./chordSymbols";
import { isAcceptedRootName, mod12, noteIndex, rootName, rootNames } from "./notes";
import storedVoicingData from "./storedVoicings.json";

export type ChordGroup = "major" | "minor" | "seventh" | "major7" | "minor7" | "sus" | "power" | "other";
export type ChordTier = "beginner" | "intermediate" | "advanced";

export interface ChordKind {
  id: string;
  symbol: string;
  formula: ChordFormula;
  tones: readonly ChordTone[];
  group?: ChordGroup;
  tier?: ChordTier;
}

export const chordGroups: readonly { group: ChordGroup; name: string; short: string }[] = [
  { group: "major", name: "Major", short: "Major" },
  { group: "minor", name: "Minor", short: "Minor" },
  { group: "seventh", name: "Seventh", short: "7th" },
  { group: "major7", name: "Major Seventh", short: "Maj7" },
  { group: "minor7", name: "Minor Seventh", short: "m7" },
  { group: "sus", name: "Suspended", short: "Sus" },
  { group: "power", name: "Power Chords", short: "Power" },
  { group: "other", name: "Diminished & Augmented", short: "Adv" },
];

export const chordTiers: readonly { tier: ChordTier; name: string }[] = [
  { tier: "beginner", name: "Easy" },
  { tier: "intermediate", name: "Medium" },
  { tier: "advanced", name: "Pro" },
];
const tierRank = (tier: ChordTier) => chordTiers.findIndex((t) => t.tier === tier);

// degrees, group, tier, chord-kind id ("" for the rows named by their symbol)
const formulaRows: [string, ChordGroup, ChordTier, string][] = [
  ["3 5", "major", "beginner", "major"],
  ["3 5 6", "major", "intermediate", "six"],
  ["3 5 9", "major", "intermediate", "add9"],
  ["3 5 6 9", "major", "advanced", "sixNine"],
  ["3 5 11", "major", "advanced", "add11"],
  ["b3 5", "minor", "beginner", "minor"],
  ["b3 5 6", "minor", "intermediate", "minor6"],
  ["b3 5 9", "minor", "intermediate", "minorAdd9"],
  ["b3 5 6 9", "minor", "advanced", "minorSixNine"],
  ["b3 5 11", "minor", "advanced", ""],
  ["3 5 b7", "seventh", "intermediate", "seventh"],
  ["3 5 b7 9", "seventh", "intermediate", "ninth"],
  ["3 5 b7 #9", "seventh", "intermediate", "seventhSharp9"],
  ["3 5 b7 9 11", "seventh", "advanced", "eleventh"],
  ["3 5 b7 9 11 13", "seventh", "advanced", "thirteenth"],
  ["4 5 b7", "seventh", "advanced", "seventhSus4"],
  ["2 5 b7", "seventh", "advanced", ""],
  ["4 5 b7 9", "seventh", "advanced", ""],
  ["4 5 b7 b9", "seventh", "advanced", ""],
  ["3 b5 b7", "seventh", "advanced", "seventhFlat5"],
  ["3 #5 b7", "seventh", "advanced", "seventhSharp5"],
  ["3 5 b7 b9", "seventh", "advanced", "seventhFlat9"],
  ["3 b5 b7 9", "seventh", "advanced", "ninthFlat5"],
  ["3 #5 b7 9", "seventh", "advanced", "ninthSharp5"],
  ["3 5 b7 9 #11", "seventh", "advanced", "ninthSharp11"],
  ["3 5 b7 #11", "seventh", "advanced", ""],
  ["3 5 b7 b13", "seventh", "advanced", ""],
  ["3 b5 b7 b9", "seventh", "advanced", ""],
  ["3 #5 b7 b9", "seventh", "advanced", ""],
  ["3 b5 b7 #9", "seventh", "advanced", ""],
  ["3 #5 b7 #9", "seventh", "advanced", ""],
  ["3 5 b7 b9 11 13", "seventh", "advanced", ""],
  ["3 5 b7 9 #11 13", "seventh", "advanced", ""],
  ["3 5 7", "major7", "intermediate", "major7"],
  ["3 5 7 9", "major7", "advanced", "major9"],
  ["3 5 7 9 11", "major7", "advanced", "major11"],
  ["3 5 7 9 11 13", "major7", "advanced", "major13"],
  ["3 b5 7", "major7", "advanced", "major7Flat5"],
  ["3 #5 7", "major7", "advanced", "major7Sharp5"],
  ["2 5 7", "major7", "advanced", "major7Sus2"],
  ["4 5 7", "major7", "advanced", ""],
  ["3 5 7 #11", "major7", "advanced", ""],
  ["3 5 7 9 #11", "major7", "advanced", ""],
  ["b3 5 b7", "minor7", "intermediate", "minor7"],
  ["b3 b5 b7", "minor7", "intermediate", "halfDiminished"],
  ["b3 5 b7 9", "minor7", "advanced", "minor9"],
  ["b3 5 b7 9 11", "minor7", "advanced", "minor11"],
  ["b3 5 b7 9 11 13", "minor7", "advanced", ""],
  ["b3 #5 b7", "minor7", "advanced", ""],
  ["b3 b5 b7 9", "minor7", "advanced", ""],
  ["b3 5 7", "minor7", "advanced", "minorMajor7"],
  ["b3 5 7 9", "minor7", "advanced", "minorMajor9"],
  ["b3 5 7 9 11", "minor7", "advanced", "minorMajor11"],
  ["b3 b5 7", "minor7", "advanced", "minorMajor7Flat5"],
  ["2 5", "sus", "beginner", "sus2"],
  ["4 5", "sus", "beginner", "sus4"],
  ["5", "power", "beginner", "power"],
  ["b3 b5", "other", "advanced", "diminished"],
  ["b3 b5 bb7", "other", "advanced", "diminished7"],
  ["3 #5", "other", "advanced", "augmented"],
];

/** A chord-kind id made from a symbol: "6/9" cannot stand in an id, so it is written "69". */
export function symbolId(symbol: string): string {
  return symbol.replace("6/9", "69");
}

function makeKind(formula: ChordFormula, id?: string, group?: ChordGroup, tier?: ChordTier): ChordKind {
  const symbol = chordSymbol(formula);
  const kind: ChordKind = { id: id || symbolId(symbol), symbol, formula, tones: chordTones(formula) };
  if (group) kind.group = group;
  if (tier) kind.tier = tier;
  return Object.freeze(kind);
}

/** The 60 catalogue kinds in table order. */
export const chordFormulas: readonly ChordKind[] = formulaRows.map(([list, group, tier, id]) => {
  const formula = analyseFormula(splitDegrees(list));
  if (!formula) throw new Error(`No formula for ${list}`);
  return makeKind(formula, id, group, tier);
});
/** The 42 catalogue kinds that have a name of their own (and stored voicings). */
export const namedChordKinds: readonly ChordKind[] = chordFormulas.filter((_, i) => formulaRows[i]![3] !== "");

const kindsByKey = new Map<string, ChordKind>(chordFormulas.map((k) => [formulaKey(k.formula), k]));
const catalogueKindsById = new Map<string, ChordKind>(chordFormulas.map((k) => [k.id, k]));
const catalogueKeys = new Set(kindsByKey.keys());

/** True when the formula is one of the 60 catalogue rows. */
export function isCatalogueFormula(formula: ChordFormula): boolean {
  return catalogueKeys.has(formulaKey(formula));
}

export function chordKindOfFormula(formula: ChordFormula): ChordKind {
  const key = formulaKey(formula);
  let kind = kindsByKey.get(key);
  if (!kind) {
    kind = makeKind(formula);
    kindsByKey.set(key, kind);
  }
  return kind;
}

/** A kind by its id on a root: a catalogue id, else the root and the id read as a chord symbol. */
export function chordById(id: string, root = "C"): ChordKind | undefined {
  const known = catalogueKindsById.get(id);
  if (known) return known;
  const reading = parseChord(root + id);
  if (!reading || !("chord" in reading)) return undefined;
  const { chord } = reading;
  if (chord.root !== root || chord.bass !== undefined) return undefined;
  return chordKindOfFormula(chord.formula);
}

export interface Voicing {
  /** One value per string from the lowest: null muted, 0 open, else the fret. */
  frets: readonly (number | null)[];
  /** null where the string is muted or open, else a finger 1..4 (index to little finger). */
  fingers: readonly (number | null)[];
}

const storedVoicings = new Map<string, Voicing>(
  Object.entries(storedVoicingData as Record<string, Voicing>).map(([key, v]) => [key, Object.freeze(v)]),
);

/** The stored standard-tuning voicing of a named kind on a root name (one of `rootNames`). */
export function storedVoicing(root: string, kind: ChordKind): Voicing | undefined {
  return storedVoicings.get(`${root}:${kind.id}`);
}
export function storedVoicingKeys(): IterableIterator<string> {
  return storedVoicings.keys();
}

export interface ChordEntry {
  id: string;
  /** The preferred name of the root's pitch class. */
  root: string;
  /** The root as shown: one of the accepted root names. */
  spelling: string;
  kind: ChordKind;
  name: string;
  /** The name under the other enharmonic root name. */
  other?: string;
}

const enharmonicPairs: [string, string][] = [
  ["C#", "Db"],
  ["D#", "Eb"],
  ["F#", "Gb"],
  ["G#", "Ab"],
  ["A#", "Bb"],
];

/** The chord name under the other name of its black-key root, or none. */
export function otherSpelling(name: string): string | undefined {
  const lower = name.toLowerCase();
  for (const [a, b] of enharmonicPairs) {
    if (lower.startsWith(a.toLowerCase())) return b + name.slice(a.length);
    if (lower.startsWith(b.toLowerCase())) return a + name.slice(b.length);
  }
  return undefined;
}

const entryIndex = new Map<string, ChordEntry>();

function makeEntry(spelling: string, root: string, kind: ChordKind): ChordEntry {
  const name = spelling + kind.symbol;
  const entry: ChordEntry = { id: `${spelling}:${kind.id}`, root, spelling, kind, name };
  const other = otherSpelling(name);
  if (other !== undefined) entry.other = other;
  return Object.freeze(entry);
}

/** Indexes an entry on its preferred root and its twin; gives the one spelt as asked. */
function addEntry(spelling: string, kind: ChordKind): ChordEntry {
  const root = rootName(noteIndex(spelling)!);
  const main = makeEntry(root, root, kind);
  entryIndex.set(main.id, main);
  if (main.other === undefined) return main;
  const twinSpelling = otherSpelling(root)!;
  const twin = makeEntry(twinSpelling, root, kind);
  entryIndex.set(twin.id, twin);
  return spelling === root ? main : twin;
}

/** The 720 catalogue entries: by group, then root, then table row. */
export const chordEntries: readonly ChordEntry[] = chordGroups.flatMap(({ group }) =>
  rootNames.flatMap((root) => chordFormulas.filter((k) => k.group === group).map((kind) => addEntry(root, kind))),
);

export function chordEntry(root: string, kind: ChordKind): ChordEntry {
  return entryIndex.get(`${root}:${kind.id}`) ?? addEntry(root, kind);
}

export function chordEntryById(id: string): ChordEntry | undefined {
  const known = entryIndex.get(id);
  if (known) return known;
  const colon = id.indexOf(":");
  if (colon < 0) return undefined;
  const root = id.slice(0, colon);
  if (!isAcceptedRootName(root)) return undefined;
  const kind = chordById(id.slice(colon + 1), root);
  return kind ? chordEntry(root, kind) : undefined;
}

export function chordEntryOfFormula(root: string, formula: ChordFormula): ChordEntry {
  return chordEntry(root, chordKindOfFormula(formula));
}
/** One object per chord under either root name. */
export function canonicalEntry(entry: ChordEntry): ChordEntry {
  return chordEntry(entry.root, entry.kind);
}
/** A new pick keeps the root name the user had for the same chord. */
export function keepSpellingId(entry: ChordEntry, previous: ChordEntry | undefined): string {
  return previous && canonicalEntry(previous) === canonicalEntry(entry) ? previous.id : entry.id;
}
export function tierOf(entry: ChordEntry): ChordTier {
  return entry.kind.tier ?? "advanced";
}
export function entriesUpTo(tier: ChordTier): ChordEntry[] {
  return chordEntries.filter((e) => tierRank(tierOf(e)) <= tierRank(tier));
}
export function entryStoredVoicing(entry: ChordEntry): Voicing | undefined {
  return storedVoicing(entry.root, entry.kind);
}

export function rootPcOf(entry: ChordEntry): number {
  return noteIndex(entry.root)!;
}

export interface ToneName {
  degree: string;
  note: string;
}

const intervalNames = ["R", "b2", "2", "b3", "3", "4", "b5", "5", "#5", "6", "b7", "7"];

export function toneOfPitch(pitch: number, root: string, kind: ChordKind): ToneName {
  const distance = mod12(pitch - noteIndex(root)!);
  const tone = kind.tones.find((t) => mod12(t.semitones) === distance);
  if (tone) return { degree: tone.degree, note: spellTone(root, tone) };
  return { degree: intervalNames[distance]!, note: rootName(pitch) };
}

export function chordNotes(root: string, kind: ChordKind, bass?: number): ToneName[] {
  const notes = kind.tones.map((t) => ({ degree: t.degree as string, note: spellTone(root, t) }));
  const rootPc = noteIndex(root)!;
  if (bass !== undefined && !kind.tones.some((t) => mod12(rootPc + t.semitones) === mod12(bass))) {
    notes.push(toneOfPitch(bass, root, kind));
  }
  return notes;
}

export interface ShownChord {
  chord: ChordEntry;
  bass?: number;
}

export function displayName({ chord, bass }: ShownChord): string {
  return bass === undefined ? chord.name : chordName(chord.spelling, chord.kind.formula, bass);
}

export function inversions(entry: ChordEntry): { bass: number; name: string }[] {
  const rootPc = rootPcOf(entry);
  return entry.kind.tones.slice(1).map((t) => {
    const bass = mod12(rootPc + t.semitones);
    return { bass, name: chordName(entry.root, entry.kind.formula, bass) };
  });
}

export type InversionName = "first" | "second" | "third";
const inversionNames: InversionName[] = ["first", "second", "third"];

export function inversionChoice({ chord, bass }: ShownChord): {
  chosen: InversionName | "none";
  basses: Partial<Record<InversionName, number>>;
} {
  const list = inversions(chord).slice(0, 3);
  const index = bass === undefined ? -1 : list.findIndex((inv) => inv.bass === mod12(bass));
  if (bass !== undefined && index < 0) return { chosen: "none", basses: {} };
  const basses: Partial<Record<InversionName, number>> = {};
  list.forEach((inv, i) => (basses[inversionNames[i]!] = inv.bass));
  return { chosen: index < 0 ? "none" : inversionNames[index]!, basses };
}
