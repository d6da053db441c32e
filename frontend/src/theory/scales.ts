// The scale catalogue as the front end uses it: patterns with degree labels, symmetry and computed
// categories, and the letter-correct spelling of a scale on a root. The same document the back end embeds.
import catalogue from "../../../library/catalogues/scales.json";
import { flatNames, letterStep, mod12, sharpNames, spellNote, spellOffset } from "./notes";
import { lowestPitch, type Tuning } from "./tunings";

export interface ScaleCategory {
  id: string;
  name: string;
}

interface CatalogueCategory extends ScaleCategory {
  family?: string;
  order?: "mode" | "melakarta";
  symmetrical?: boolean;
  notes?: number[];
}

interface CatalogueScale {
  id: string;
  semitones: number[];
  name: string;
  otherNames: string[];
  categories: string[];
  common?: { group: string; place: number };
  family?: string;
  mode?: number;
  melakarta?: number;
  builtOn?: string;
  positionsOf?: string;
  playedIn?: string;
  oldId?: string;
}

export type ScaleFamily = "major" | "melodicMinor" | "harmonicMinor" | "harmonicMajor" | "majorPentatonic";

export interface ScalePattern {
  /** The id the front end stores: the old id when the scale has one, else the catalogue id. */
  id: string;
  /** The catalogue id. */
  key: string;
  name: string;
  otherNames: readonly string[];
  intervals: readonly number[];
  degrees: readonly string[];
  categories: readonly ScaleCategory[];
  symmetry: number;
  common?: { group: "Modes" | "Scales"; place: number };
  family?: ScaleFamily;
  mode?: number;
  melakarta?: number;
  playedIn?: "major";
  builtOn?: ScalePattern;
  positionsOf?: ScalePattern;
}

const categories = catalogue.categories as CatalogueCategory[];
const categoryOrder = new Map(categories.map((c, i) => [c.id, i]));

export const categoryList: readonly ScaleCategory[] = categories.map(({ id, name }) => ({ id, name }));

const labels = ["R", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"];

/** One label per interval; 3, 6 and 8 semitones read #2, #4 and #5 where the set asks for it. */
export function degreeLabels(intervals: readonly number[]): string[] {
  const has = (n: number) => intervals.includes(n);
  return intervals.map((i) => {
    if (i === 3 && has(1) && has(4) && !has(2)) return "#2";
    if (i === 6 && !has(5)) return "#4";
    if (i === 8 && has(4) && !has(7)) return "#5";
    return labels[i]!;
  });
}

/** The number of transpositions that map the set onto itself. */
export function symmetryOf(intervals: readonly number[]): number {
  const set = new Set(intervals);
  let count = 0;
  for (let t = 0; t < 12; t++) if (intervals.every((i) => set.has(mod12(i + t)))) count++;
  return count;
}

function categoriesOf(scale: CatalogueScale, symmetry: number): ScaleCategory[] {
  const ids = new Set(scale.categories);
  for (const c of categories) {
    if (c.symmetrical && symmetry > 1) ids.add(c.id);
    if (c.notes && scale.semitones.length >= c.notes[0]! && scale.semitones.length <= c.notes[1]!) ids.add(c.id);
  }
  return [...ids]
    .sort((a, b) => categoryOrder.get(a)! - categoryOrder.get(b)!)
    .map((id) => categoryList[categoryOrder.get(id)!]!);
}

const rows = catalogue.scales as CatalogueScale[];

/** All patterns in catalogue order. */
export const scalePatterns: readonly ScalePattern[] = (() => {
  const patterns = rows.map((s): ScalePattern => {
    const symmetry = symmetryOf(s.semitones);
    const p: ScalePattern = {
      id: s.oldId ?? s.id,
      key: s.id,
      name: s.name,
      otherNames: s.otherNames,
      intervals: s.semitones,
      degrees: degreeLabels(s.semitones),
      categories: categoriesOf(s, symmetry),
      symmetry,
    };
    if (s.common) p.common = { group: s.common.group as "Modes" | "Scales", place: s.common.place };
    if (s.family) {
      p.family = s.family as ScaleFamily;
      p.mode = s.mode!;
    }
    if (s.melakarta !== undefined) p.melakarta = s.melakarta;
    if (s.playedIn === "major") p.playedIn = "major";
    return p;
  });
  const byKey = new Map(patterns.map((p) => [p.key, p]));
  rows.forEach((s, i) => {
    if (s.builtOn) patterns[i]!.builtOn = byKey.get(s.builtOn);
    if (s.positionsOf) patterns[i]!.positionsOf = byKey.get(s.positionsOf);
  });
  return patterns.map((p) => Object.freeze(p));
})();

const patternsById = new Map<string, ScalePattern>();
scalePatterns.forEach((p) => {
  patternsById.set(p.key, p);
  patternsById.set(p.id, p);
});

/** A pattern by its catalogue id or its stored id (old ids included). */
export function scaleById(id: string): ScalePattern | undefined {
  return patternsById.get(id);
}

const groupRank = (g: string) => (g === "Modes" ? 0 : 1);
export const popularScales: readonly ScalePattern[] = scalePatterns
  .filter((p) => p.common)
  .sort((a, b) => groupRank(a.common!.group) - groupRank(b.common!.group) || a.common!.place - b.common!.place);
export const popularGroups = [
  { group: "Modes", label: "Popular Modes", patterns: popularScales.filter((p) => p.common!.group === "Modes") },
  { group: "Scales", label: "Popular Scales", patterns: popularScales.filter((p) => p.common!.group === "Scales") },
] as const;
export const pickerOrder: readonly ScalePattern[] = [...popularScales, ...scalePatterns.filter((p) => !p.common)];

export function patternsInCategory(category: string): ScalePattern[] {
  const members = scalePatterns.filter((p) => p.categories.some((c) => c.id === category));
  const order = categories.find((c) => c.id === category)?.order;
  if (order === "mode") return members.sort((a, b) => (a.mode ?? 0) - (b.mode ?? 0));
  if (order === "melakarta") return members.sort((a, b) => (a.melakarta ?? 0) - (b.melakarta ?? 0));
  return members;
}

export const rootChoices: readonly { root: number; name: string }[] = sharpNames.map((s, root) => ({
  root,
  name: s === flatNames[root] ? s : `${s}/${flatNames[root]}`,
}));

/** A root on the lowest-sounding string follows a retuning. */
export function followLowString(oldTuning: Tuning, newTuning: Tuning, root: number): number {
  return mod12(lowestPitch(oldTuning)) === mod12(root) ? mod12(lowestPitch(newTuning)) : root;
}

const ionian = scaleById("ionian")!;
const aeolian = scaleById("aeolian")!;
const majorThird = (p: ScalePattern) => p.degrees.includes("3") && !p.degrees.includes("b3");

export function referenceScale(pattern: ScalePattern): ScalePattern {
  return majorThird(pattern) || pattern.playedIn === "major" ? ionian : aeolian;
}

export function scaleRootName(root: number, pattern: ScalePattern): string {
  const sharp = sharpNames[mod12(root)]!;
  const flat = flatNames[mod12(root)]!;
  if (sharp === flat) return sharp;
  const ownModes = ["melodicMinor", "harmonicMinor", "harmonicMajor"];
  const reference =
    pattern.family === "major" || (pattern.family && ownModes.includes(pattern.family) && pattern.mode! > 1)
      ? pattern
      : referenceScale(pattern);
  const cost = (name: string) =>
    reference.intervals.reduce(
      (sum, interval, i) => sum + Math.abs(spellOffset(name, letterStep(reference.degrees[i]!), interval)),
      0,
    );
  const s = cost(sharp);
  const f = cost(flat);
  if (s !== f) return s < f ? sharp : flat;
  return majorThird(reference) ? sharp : flat;
}

export function scaleNoteNames(root: number, pattern: ScalePattern): string[] {
  const name = scaleRootName(root, pattern);
  return pattern.intervals.map((interval, i) => spellNote(name, letterStep(pattern.degrees[i]!), interval));
}

export function scaleTitle(root: number, pattern: ScalePattern): string {
  return `${scaleRootName(root, pattern)} ${pattern.name}`;
}

/** The scale a pattern is described against on the scales screen, or none. */
export function comparisonBase(pattern: ScalePattern): ScalePattern | undefined {
  if (pattern.builtOn) return pattern.builtOn;
  if (pattern.intervals.length !== 7) return undefined;
  const reference = referenceScale(pattern);
  return pattern.intervals.every((i, n) => Math.abs(i - reference.intervals[n]!) <= 1) ? reference : undefined;
}

export function alteredDegrees(pattern: ScalePattern): { against: ScalePattern; degrees: string[] } | undefined {
  const base = comparisonBase(pattern);
  if (!base) return undefined;
  const degrees = pattern.degrees.filter((_, i) => !base.intervals.includes(pattern.intervals[i]!));
  return degrees.length ? { against: base, degrees } : undefined;
}
