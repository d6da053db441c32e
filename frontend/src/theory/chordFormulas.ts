// Chords as formulas of scale degrees over a root: consistency, analysis into a quality with
// alterations, additions and omissions, the tones, the symbol and the name.
import { letterStep, mod12, noteIndex, rootName, spellNote } from "./notes";

export type Degree =
  | "2"
  | "b3"
  | "3"
  | "4"
  | "b5"
  | "5"
  | "#5"
  | "6"
  | "bb7"
  | "b7"
  | "7"
  | "b9"
  | "9"
  | "#9"
  | "b11"
  | "11"
  | "#11"
  | "b13"
  | "13"
  | "#13";

interface DegreeInfo {
  semitones: number;
  number: number;
  altered: boolean;
}

const degreeTable: [Degree, number, number, boolean][] = [
  ["2", 2, 2, false],
  ["b3", 3, 3, false],
  ["3", 4, 3, false],
  ["4", 5, 4, false],
  ["b5", 6, 5, true],
  ["5", 7, 5, false],
  ["#5", 8, 5, true],
  ["6", 9, 6, false],
  ["bb7", 9, 7, false],
  ["b7", 10, 7, false],
  ["7", 11, 7, false],
  ["b9", 13, 9, true],
  ["9", 14, 9, false],
  ["#9", 15, 9, true],
  ["b11", 16, 11, true],
  ["11", 17, 11, false],
  ["#11", 18, 11, true],
  ["b13", 20, 13, true],
  ["13", 21, 13, false],
  ["#13", 22, 13, true],
];

/** The 20 degrees in degree order. */
export const degrees: readonly Degree[] = degreeTable.map(([d]) => d);
const info = new Map<string, DegreeInfo>(
  degreeTable.map(([d, semitones, number, altered]) => [d, { semitones, number, altered }]),
);
const order = new Map<string, number>(degrees.map((d, i) => [d, i]));

export function isDegree(text: string): text is Degree {
  return info.has(text);
}
export function degreeSemitones(d: Degree): number {
  return info.get(d)!.semitones;
}
export function degreeNumber(d: Degree): number {
  return info.get(d)!.number;
}
export function isAlteredDegree(d: Degree): boolean {
  return info.get(d)!.altered;
}
export function sortDegrees(list: readonly Degree[]): Degree[] {
  return [...list].sort((a, b) => order.get(a)! - order.get(b)!);
}

const fifths: readonly Degree[] = ["b5", "5", "#5"];
const thirteenths: readonly Degree[] = ["b13", "13", "#13"];
const elevenths: readonly Degree[] = ["b11", "11", "#11"];
const sevenths: readonly Degree[] = ["bb7", "b7", "7"];
export function isFifth(d: Degree): boolean {
  return fifths.includes(d);
}
export function hasSeventh(list: readonly Degree[]): boolean {
  return list.some((d) => sevenths.includes(d));
}

export type QualityClass = "A" | "B" | "C";

export interface ChordQuality {
  number: number;
  symbol: string;
  degrees: readonly Degree[];
  class: QualityClass;
}

const qualityTable: [string, string, QualityClass][] = [
  ["", "3 5", "A"],
  ["m", "b3 5", "A"],
  ["aug", "3 #5", "B"],
  ["dim", "b3 b5", "B"],
  ["sus2", "2 5", "A"],
  ["sus4", "4 5", "A"],
  ["6", "3 5 6", "B"],
  ["m6", "b3 5 6", "B"],
  ["7", "3 5 b7", "A"],
  ["maj7", "3 5 7", "A"],
  ["maj7#5", "3 #5 7", "C"],
  ["m7", "b3 5 b7", "A"],
  ["m(maj7)", "b3 5 7", "B"],
  ["m7b5", "b3 b5 b7", "B"],
  ["dim7", "b3 b5 bb7", "B"],
  ["7sus2", "2 5 b7", "C"],
  ["7sus4", "4 5 b7", "B"],
  ["maj7sus2", "2 5 7", "C"],
  ["maj7sus4", "4 5 7", "C"],
  ["5", "5", "A"],
  ["9", "3 5 b7 9", "B"],
  ["maj9", "3 5 7 9", "B"],
  ["m9", "b3 5 b7 9", "B"],
  ["11", "3 5 b7 9 11", "C"],
  ["maj11", "3 5 7 9 11", "C"],
  ["m11", "b3 5 b7 9 11", "C"],
  ["13", "3 5 b7 9 11 13", "C"],
  ["maj13", "3 5 7 9 11 13", "C"],
  ["m13", "b3 5 b7 9 11 13", "C"],
];

export function splitDegrees(text: string): Degree[] {
  return text
    .split(" ")
    .filter((d) => d !== "")
    .map((d) => {
      if (!isDegree(d)) throw new Error(`Not a degree: ${d}`);
      return d;
    });
}

/** The 29 chord qualities, by number. */
export const qualities: readonly ChordQuality[] = qualityTable.map(([symbol, list, cls], number) => ({
  number,
  symbol,
  degrees: splitDegrees(list),
  class: cls,
}));
const q = (symbol: string) => qualities.find((x) => x.symbol === symbol)!;
export const majorQuality = q("");
export const powerQuality = q("5");
const closedQualities = new Set([q("aug"), q("dim"), q("dim7")]);
const extendableQualities = new Set(["7", "maj7", "m7", "9", "maj9", "m9", "11", "maj11", "m11"].map(q));

export function isClosedQuality(quality: ChordQuality): boolean {
  return closedQualities.has(quality);
}
function ownFifth(quality: ChordQuality): Degree {
  return quality.degrees.find(isFifth)!;
}

const clashTable: [Degree, string][] = [
  ["2", "b3 3 4 6 b9 9 #9"],
  ["b3", "2 3 4 #9"],
  ["3", "2 b3 4 b11"],
  ["4", "2 b3 3 6 b11 11 #11"],
  ["b5", "5 #5 #11"],
  ["5", "b5 #5"],
  ["#5", "b5 5 b13"],
  ["6", "2 4 bb7 b7 7 b13 13 #13"],
  ["bb7", "6 b7 7"],
  ["b7", "6 bb7 7 #13"],
  ["7", "6 bb7 b7"],
  ["b9", "2 9 #9"],
  ["9", "2 b9 #9"],
  ["#9", "2 b3 b9 9"],
  ["b11", "3 4 11 #11"],
  ["11", "4 b11 #11"],
  ["#11", "4 b5 b11 11"],
  ["b13", "#5 6 13 #13"],
  ["13", "6 b13 #13"],
  ["#13", "6 b7 b13 13"],
];
const clashes = new Map<Degree, Set<Degree>>(degrees.map((d) => [d, new Set<Degree>()]));
for (const [d, list] of clashTable) {
  for (const other of splitDegrees(list)) {
    clashes.get(d)!.add(other);
    clashes.get(other)!.add(d);
  }
}
export function degreesClash(a: Degree, b: Degree): boolean {
  return clashes.get(a)!.has(b);
}

export type Clash = { a: Degree; b: Degree } | "bb7";

/** The first clashing pair in list order, else "bb7" when bb7 lacks b3 or b5, else none. */
export function findClash(list: readonly Degree[]): Clash | undefined {
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      if (degreesClash(list[i]!, list[j]!)) return { a: list[i]!, b: list[j]! };
    }
  }
  if (list.includes("bb7") && !(list.includes("b3") && list.includes("b5"))) return "bb7";
  return undefined;
}
export function isConsistent(list: readonly Degree[]): boolean {
  return findClash(list) === undefined;
}

let degreeSetsMemo: Degree[][] | undefined;
/** Every consistent non-empty degree set, each listed before its own extensions (2020 sets). */
export function allDegreeSets(): readonly Degree[][] {
  if (degreeSetsMemo) return degreeSetsMemo;
  const out: Degree[][] = [];
  const walk = (set: Degree[], from: number) => {
    for (let i = from; i < degrees.length; i++) {
      const d = degrees[i]!;
      if (set.some((m) => degreesClash(m, d))) continue;
      if (d === "bb7" && !(set.includes("b3") && set.includes("b5"))) continue;
      const next = [...set, d];
      out.push(next);
      walk(next, i + 1);
    }
  };
  walk([], 0);
  degreeSetsMemo = out;
  return out;
}

export type Fit = "held" | "no" | "yes" | ChordQuality;

/** The answer remembered under the key, worked out on first use. Formulas are immutable values. */
function remembered<K, V>(memo: { get(key: K): V | undefined; set(key: K, value: V): unknown }, key: K, work: () => V): V {
  let value = memo.get(key);
  if (value === undefined) {
    value = work();
    memo.set(key, value);
  }
  return value;
}

function sameSet(a: readonly Degree[], b: readonly Degree[]): boolean {
  return a.length === b.length && a.every((d) => b.includes(d));
}

const alterationMemo = new Map<string, Fit>();
export function alterationFit(quality: ChordQuality, degree: Degree): Fit {
  return remembered(alterationMemo, `${quality.number}|${degree}`, () => computeAlterationFit(quality, degree));
}
function computeAlterationFit(quality: ChordQuality, degree: Degree): Fit {
  if (quality.degrees.includes(degree)) return "held";
  if (quality === powerQuality || (isClosedQuality(quality) && degreeNumber(degree) > 7)) return "no";
  const list = [...quality.degrees.filter((d) => degreeNumber(d) !== degreeNumber(degree)), degree];
  if (!isConsistent(list)) return "no";
  return qualities.find((other) => sameSet(other.degrees, list)) ?? "yes";
}

const extensionMemo = new Map<string, Fit>();
export function extensionFit(quality: ChordQuality, degree: Degree): Fit {
  return remembered(extensionMemo, `${quality.number}|${degree}`, () => computeExtensionFit(quality, degree));
}
function computeExtensionFit(quality: ChordQuality, degree: Degree): Fit {
  if (degree !== "9" && degree !== "11" && degree !== "13") return "no";
  if (quality.degrees.includes(degree)) return "held";
  if (isClosedQuality(quality) || !isConsistent([...quality.degrees, degree])) return "no";
  if (extendableQualities.has(quality)) {
    // A larger quality explains the degree better; an extendable quality never takes it as an addition.
    const larger = qualities.find(
      (other) => quality.degrees.every((d) => other.degrees.includes(d)) && other.degrees[other.degrees.length - 1] === degree,
    );
    return larger ?? "no";
  }
  return "yes";
}

export interface ChordFormula {
  type: ChordQuality;
  alterations: readonly Degree[];
  additions: readonly Degree[];
  omissions: readonly Degree[];
}

/** The degrees of a chord (without its root) that a voicing may leave out. */
export function optionalDegrees(list: readonly Degree[]): Degree[] {
  const has = (d: Degree) => list.includes(d);
  const hasThirteenth = list.some((d) => thirteenths.includes(d));
  const hasEleventh = list.some((d) => elevenths.includes(d));
  const out: Degree[] = [];
  if (has("3") && (has("b7") || has("7")) && has("11") && !hasThirteenth) out.push("3");
  if (has("5") && list.length + 1 >= 4) out.push("5");
  if (has("9") && (hasThirteenth || hasEleventh)) out.push("9");
  if (has("11") && hasThirteenth) out.push("11");
  return out;
}

/** The formula of a chord's degrees (without its root, in any order), or none. */
export function analyseFormula(list: readonly Degree[]): ChordFormula | undefined {
  if (!isConsistent(list)) return undefined;
  const fifth = list.find(isFifth);
  for (let n = qualities.length - 1; n >= 0; n--) {
    const quality = qualities[n]!;
    const alterations: Degree[] = [];
    const additions: Degree[] = [];
    const own = ownFifth(quality);
    if (own !== "5") {
      if (fifth !== own) continue;
    } else if (fifth !== undefined && fifth !== "5") {
      if (alterationFit(quality, fifth) !== "yes") continue;
      alterations.push(fifth);
    }
    const optional = optionalDegrees(quality.degrees);
    const required = quality.degrees.filter((d) => !isFifth(d) && !optional.includes(d));
    if (!required.every((d) => list.includes(d))) continue;
    let fits = true;
    for (const d of list) {
      if (isFifth(d) || quality.degrees.includes(d)) continue;
      if (isAlteredDegree(d)) {
        if (alterationFit(quality, d) !== "yes") fits = false;
        else alterations.push(d);
      } else if (extensionFit(quality, d) !== "yes") fits = false;
      else additions.push(d);
      if (!fits) break;
    }
    if (!fits) continue;
    return { type: quality, alterations: sortDegrees(alterations), additions: sortDegrees(additions), omissions: [] };
  }
  return undefined;
}

const degreesMemo = new WeakMap<ChordFormula, readonly Degree[]>();
/** The quality's degrees with the alterations in place and the additions joined, in degree order. */
export function formulaDegrees(formula: ChordFormula): readonly Degree[] {
  return remembered(degreesMemo, formula, () => {
    const altered = new Set(formula.alterations.map(degreeNumber));
    return sortDegrees([
      ...formula.type.degrees.filter((d) => !altered.has(degreeNumber(d))),
      ...formula.alterations,
      ...formula.additions,
    ]);
  });
}
export function soundingDegrees(formula: ChordFormula): Degree[] {
  return formulaDegrees(formula).filter((d) => !formula.omissions.includes(d));
}
const omittableNumbers = new Set([3, 5, 7, 9, 11, 13]);
export function omittableDegrees(formula: ChordFormula): Degree[] {
  return formulaDegrees(formula).filter(
    (d) => omittableNumbers.has(degreeNumber(d)) && !isAlteredDegree(d) && !formula.additions.includes(d),
  );
}
export function hasEnoughNotes(formula: ChordFormula): boolean {
  return soundingDegrees(formula).length >= 2 || (formula.type === powerQuality && formula.omissions.length === 0);
}
export function formulaKey(formula: ChordFormula): string {
  return `${formulaDegrees(formula).join(" ")}|${sortDegrees(formula.omissions).join(" ")}`;
}
export function isPowerChord(kind: { formula: ChordFormula }): boolean {
  return kind.formula.type === powerQuality;
}

export interface ChordTone {
  semitones: number;
  degree: Degree | "R";
  optional: boolean;
}

const tonesMemo = new WeakMap<ChordFormula, readonly ChordTone[]>();
/** The root, then each sounding degree; a 3 or 11 that would sound together with the other may be left out. */
export function chordTones(formula: ChordFormula): readonly ChordTone[] {
  return remembered(tonesMemo, formula, () => Object.freeze(computeTones(formula)));
}
function computeTones(formula: ChordFormula): ChordTone[] {
  let sounding = soundingDegrees(formula);
  const optional = optionalDegrees(sounding);
  if (sounding.includes("3") && sounding.includes("11")) {
    const dropped = (["3", "11"] as Degree[]).find((d) => optional.includes(d));
    if (dropped) sounding = sounding.filter((d) => d !== dropped);
  }
  return [
    { semitones: 0, degree: "R", optional: false },
    ...sounding.map((d) => ({ semitones: degreeSemitones(d), degree: d, optional: optional.includes(d) })),
  ];
}

export function spellTone(root: string, tone: ChordTone): string {
  return spellNote(root, letterStep(tone.degree), tone.semitones);
}

const specialNames: [string, string, string][] = [
  ["6", "9", "6/9"],
  ["m6", "9", "m6/9"],
  ["7sus4", "9", "9sus4"],
  ["7sus4", "13", "13sus4"],
  ["m(maj7)", "9", "m(maj9)"],
  ["m(maj7)", "9 11", "m(maj11)"],
  ["m(maj7)", "9 11 13", "m(maj13)"],
];

const symbolMemo = new WeakMap<ChordFormula, string>();
export function chordSymbol(formula: ChordFormula): string {
  return remembered(symbolMemo, formula, () => computeSymbol(formula));
}
function computeSymbol(formula: ChordFormula): string {
  const alterations = sortDegrees(formula.alterations);
  let additions = sortDegrees(formula.additions);
  const omissions = sortDegrees(formula.omissions);
  let symbol = formula.type.symbol;
  const special = specialNames.find(([quality, adds]) => quality === symbol && adds === additions.join(" "));
  if (special) {
    symbol = special[2];
    additions = [];
  }
  const parts = [...alterations, ...additions.map((d) => `add${d}`), ...omissions.map((d) => `no${degreeNumber(d)}`)];
  if (parts.length === 0) return symbol;
  if (parts.length === 1 && alterations.length === 1 && symbol !== "") return symbol + parts[0];
  if (parts.length === 1 && additions.length === 1 && formula.type === majorQuality && !special) return parts[0]!;
  return `${symbol}(${parts.join(",")})`;
}

const namesMemo = new WeakMap<ChordFormula, Map<string, string>>();
/** The root and the symbol, then "/" and the bass when it differs from the root. */
export function chordName(root: string, formula: ChordFormula, bass?: number): string {
  const names = remembered(namesMemo, formula, () => new Map<string, string>());
  return remembered(names, `${root}/${bass ?? ""}`, () => computeName(root, formula, bass));
}
function computeName(root: string, formula: ChordFormula, bass?: number): string {
  const name = root + chordSymbol(formula);
  const rootPc = noteIndex(root)!;
  if (bass === undefined || mod12(bass) === rootPc) return name;
  const tone = chordTones(formula).find((t) => mod12(rootPc + t.semitones) === mod12(bass));
  return `${name}/${tone ? spellTone(root, tone) : rootName(bass)}`;
}
