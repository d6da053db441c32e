// What the Scales screen says about a scale: the chords on each of its degrees, how it differs
// from the scale it comes from, and the search over the catalogue.
import { bestSearchRank, compareRanks, type Rank } from "../../kit/search";
import { chordById, chordEntry, chordEntryById, namedChordKinds, rootPcOf, type ChordEntry } from "../../theory/chordCatalogue";
import { letterStep, mod12, noteIndex, rootName, spellNote } from "../../theory/notes";
import {
  comparisonBase,
  pickerOrder,
  referenceScale,
  scalePatterns,
  scaleRootName,
  type ScaleCategory,
  type ScalePattern,
} from "../../theory/scales";

/** The seven-note scale whose chords are listed for a pattern, or none. */
export function chordScaleOf(pattern: ScalePattern): ScalePattern | undefined {
  const n = pattern.intervals.length;
  if (n === 7) return pattern;
  if (n > 7) return pattern.builtOn?.intervals.length === 7 ? pattern.builtOn : undefined;
  const reference = referenceScale(pattern);
  const within = (p: ScalePattern | undefined) => p !== undefined && p.intervals.every((i) => reference.intervals.includes(i));
  return within(pattern) || within(pattern.builtOn) ? reference : undefined;
}

export interface DegreeChords {
  degree: number;
  numeral: string;
  name: string;
  chords: ChordEntry[];
}

const thirdStacks: { third: number; fifth: number; kind: string; suffix: string }[] = [
  { third: 4, fifth: 7, kind: "major", suffix: "" },
  { third: 3, fifth: 7, kind: "minor", suffix: "" },
  { third: 3, fifth: 6, kind: "diminished", suffix: "°" },
  { third: 4, fifth: 8, kind: "augmented", suffix: "+" },
];
const romans = ["I", "II", "III", "IV", "V", "VI", "VII"];

function spelled(rootText: string, scale: ScalePattern): string[] {
  return scale.intervals.map((interval, i) => spellNote(rootText, letterStep(scale.degrees[i]!), interval));
}

function entryOn(name: string, kindId: string): ChordEntry | undefined {
  return chordEntryById(`${name}:${kindId}`) ?? chordEntry(rootName(noteIndex(name) ?? 0), chordById(kindId)!);
}

export function scaleChords(root: number, pattern: ScalePattern): DegreeChords[] {
  const scale = chordScaleOf(pattern);
  if (!scale) return [];
  const names = spelled(scaleRootName(root, pattern), scale);
  const pcs = new Set(scale.intervals.map((i) => mod12(root + i)));
  return scale.intervals.map((interval, n) => {
    const above = (steps: number) => mod12(scale.intervals[(n + steps) % 7]! - interval);
    const stack = thirdStacks.find((row) => row.third === above(2) && row.fifth === above(4));
    const accidental = /^[b#]/u.exec(scale.degrees[n]!)?.[0] ?? "";
    const roman = stack && stack.third === 3 ? romans[n]!.toLowerCase() : romans[n]!;
    const name = names[n]!;
    const pc = mod12(root + interval);
    const triad = stack ? entryOn(name, stack.kind) : undefined;
    const others = namedChordKinds
      .filter((kind) => kind.id !== stack?.kind && kind.tones.every((t) => pcs.has(mod12(pc + t.semitones))))
      .map((kind) => entryOn(name, kind.id)!);
    return {
      degree: n + 1,
      numeral: accidental + roman + (stack?.suffix ?? ""),
      name,
      chords: triad ? [triad, ...others] : others,
    };
  });
}

/** The numeral of the first degree that holds a chord of the same kind on the same note. */
export function numeralOfChord(degrees: readonly DegreeChords[], chordId: string): string | undefined {
  const entry = chordEntryById(chordId);
  if (!entry) return undefined;
  const pc = rootPcOf(entry);
  return degrees.find((d) => d.chords.some((c) => c.kind.id === entry.kind.id && rootPcOf(c) === pc))?.numeral;
}

// ---- the comparison with the scale it comes from ----

export interface ComparisonColumn {
  shown?: { degree: string; note: string };
  base?: { degree: string; note: string };
  moved: number;
}

export interface Comparison {
  shownName: string;
  baseName: string;
  columns: ComparisonColumn[];
  sentence: string;
}

export function shortName(pattern: ScalePattern): string {
  return /\(([^)]*)\)/u.exec(pattern.name)?.[1] ?? pattern.name;
}

function joined(items: string[]): string {
  return items.length < 2 ? (items[0] ?? "") : `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

export function comparison(root: number, pattern: ScalePattern): Comparison | undefined {
  const base = comparisonBase(pattern);
  if (!base) return undefined;
  const rootText = scaleRootName(root, pattern);
  const shownNotes = spelled(rootText, pattern);
  const baseNotes = spelled(rootText, base);
  const tone = (scale: ScalePattern, notes: string[], i: number) => ({ degree: scale.degrees[i]!, note: notes[i]! });
  let columns: ComparisonColumn[];
  if (pattern.intervals.length === base.intervals.length) {
    columns = pattern.intervals.map((interval, i) => ({
      shown: tone(pattern, shownNotes, i),
      base: tone(base, baseNotes, i),
      moved: interval - base.intervals[i]!,
    }));
  } else {
    const all = [...new Set([...pattern.intervals, ...base.intervals])].sort((a, b) => a - b);
    columns = all.map((interval) => {
      const s = pattern.intervals.indexOf(interval);
      const b = base.intervals.indexOf(interval);
      return {
        ...(s >= 0 ? { shown: tone(pattern, shownNotes, s) } : {}),
        ...(b >= 0 ? { base: tone(base, baseNotes, b) } : {}),
        moved: 0,
      };
    });
  }
  const phrases: string[] = [];
  for (const moved of [-2, -1, 1, 2]) {
    const degrees = columns.filter((c) => c.moved === moved).map((c) => `the ${c.base!.degree}`);
    if (degrees.length)
      phrases.push(
        `${joined(degrees)} ${moved < 0 ? "lowered" : "raised"} by ${Math.abs(moved) === 1 ? "a half step" : "a whole step"}`,
      );
  }
  const added = columns.filter((c) => c.shown && !c.base).map((c) => `the ${c.shown!.degree}`);
  if (added.length) phrases.push(`${joined(added)} added`);
  if (phrases.length === 0) return undefined;
  const shownName = shortName(pattern);
  const baseName = shortName(base);
  return {
    shownName,
    baseName,
    columns,
    sentence: `${rootText} ${shownName} is ${rootText} ${baseName} with ${joined(phrases)}.`,
  };
}

export function comparisonSentence(root: number, pattern: ScalePattern): string | undefined {
  return comparison(root, pattern)?.sentence;
}

// ---- search ----

export interface FoundScale {
  pattern: ScalePattern;
  category: ScaleCategory | undefined;
}

const below = (rank: Rank | null, tier: number): rank is Rank => rank !== null && rank.tier < tier;

export function scaleSearch(query: string): FoundScale[] {
  if (query.trim() === "") return [];
  const ranked = pickerOrder.map((pattern) => ({
    pattern,
    name: bestSearchRank(query, [pattern.name, ...pattern.otherNames]),
    category: bestSearchRank(
      query,
      pattern.categories.map((c) => c.name),
    ),
  }));
  const byName = (list: typeof ranked) => list.sort((a, b) => compareRanks(a.name!, b.name!));
  const popular = byName(ranked.filter((r) => r.pattern.common && below(r.name, 3)));
  const taken = new Set(popular.map((r) => r.pattern));
  const others = byName(ranked.filter((r) => !taken.has(r.pattern) && r.name !== null));
  const byCategory = new Map(ranked.filter((r) => r.name === null && below(r.category, 3)).map((r) => [r.pattern, r]));
  const inCatalogue = scalePatterns.filter((p) => byCategory.has(p));
  return [...popular.map((r) => r.pattern), ...others.map((r) => r.pattern), ...inCatalogue].map((pattern) => ({
    pattern,
    category: pattern.categories[0],
  }));
}
