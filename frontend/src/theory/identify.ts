// Naming chords from marked frets: a table of every nameable chord by pitch-class mask, points for
// how unusual a reading is, and three steps (exact, needs notes, close).
import {
  allDegreeSets,
  analyseFormula,
  chordName,
  degreeSemitones,
  formulaDegrees,
  formulaKey,
  hasEnoughNotes,
  hasSeventh,
  omittableDegrees,
  optionalDegrees,
  powerQuality,
  soundingDegrees,
  spellTone,
  type ChordFormula,
  type Degree,
} from "./chordFormulas";
import {
  chordEntryOfFormula,
  chordNotes,
  displayName,
  isCatalogueFormula,
  namedChordKinds,
  rootPcOf,
  storedVoicing,
  toneOfPitch,
  type ChordEntry,
  type ShownChord,
  type ToneName,
} from "./chordCatalogue";
import { mod12, rootName, rootNames } from "./notes";
import { playable, type Tuning } from "./tunings";
import { voicingsFor } from "./voicings";

/** Per string from the lowest: null undecided, "x" muted, else the fret (0 open). */
export type Mark = number | "x" | null;
export type Marks = readonly Mark[];

const highestMarkFret = 15;
const ceiling = 60;

export interface IdentifyCandidate {
  formula: ChordFormula;
  missing: readonly Degree[];
  /** The optional degrees' mask, relative to the root, without the root bit. */
  optional: number;
  /** The sounding degrees' mask, relative to the root, with the root bit. */
  tones: number;
  base: number;
  points: number;
  quick: boolean;
  rare: boolean;
  notes: number;
}

function maskOf(list: readonly Degree[], withRoot: boolean): number {
  return list.reduce((m, d) => m | (1 << (degreeSemitones(d) % 12)), withRoot ? 1 : 0);
}
function rotate(mask: number, root: number): number {
  const r = mod12(root);
  return ((mask >> r) | (mask << (12 - r))) & 0xfff;
}
function maskOfPcs(pcs: Iterable<number>): number {
  let m = 0;
  for (const pc of pcs) m |= 1 << mod12(pc);
  return m;
}
function bitCount(mask: number): number {
  let n = 0;
  for (let m = mask; m; m &= m - 1) n++;
  return n;
}
function pcsOf(mask: number): number[] {
  const out: number[] = [];
  for (let pc = 0; pc < 12; pc++) if (mask & (1 << pc)) out.push(pc);
  return out;
}
function subsets<T>(list: readonly T[]): T[][] {
  return list.reduce<T[][]>((all, item) => [...all, ...all.map((s) => [...s, item])], [[]]);
}

const classPoints = { A: 0, B: 2, C: 4 };

/** How unusual a formula (with its omissions) is. */
export function complexityPoints(formula: ChordFormula): number {
  const sounding = soundingDegrees(formula);
  const changes = formula.alterations.length + formula.additions.length;
  let points = classPoints[formula.type.class] + 8 * formula.alterations.length + 6 * formula.additions.length;
  points += 10 * Math.max(0, changes - 1);
  if (!hasSeventh(sounding)) {
    const counted = formula.alterations.filter((d) => d === "b5" || d === "#5" || !sounding.includes("6"));
    points += 20 * counted.length;
  }
  return points + 15 * formula.omissions.length;
}

let table: Map<number, IdentifyCandidate[]> | undefined;

/** Every nameable chord under the mask of the tones it sounds, relative to its root. */
export function identifyTable(): ReadonlyMap<number, readonly IdentifyCandidate[]> {
  if (table) return table;
  const built = new Map<number, IdentifyCandidate[]>();
  const formulas = new Map<string, ChordFormula>();
  for (const set of allDegreeSets()) {
    const formula = analyseFormula(set);
    if (formula && !formulas.has(formulaKey(formula))) formulas.set(formulaKey(formula), formula);
  }
  for (const formula of formulas.values()) {
    const optionalWhole = optionalDegrees(formulaDegrees(formula));
    const variants = [
      formula,
      ...omittableDegrees(formula)
        .filter((d) => !optionalWhole.includes(d))
        .map((d): ChordFormula => ({ ...formula, omissions: [d] })),
    ].filter(hasEnoughNotes);
    for (const variant of variants) {
      const sounding = soundingDegrees(variant);
      const optional = optionalDegrees(sounding);
      const seventh = hasSeventh(sounding);
      const base = complexityPoints(variant);
      const quick = variant.omissions.length === 0 && isCatalogueFormula(variant);
      const rare = variant.alterations.some((d) => d === "b11" || d === "#13");
      const plainPower = variant.type === powerQuality && variant.omissions.length === 0;
      for (const missing of subsets(optional)) {
        const left = sounding.filter((d) => !missing.includes(d));
        if (left.length < 2 && !(plainPower && missing.length === 0)) continue;
        const missingPoints = missing.reduce((p, d) => p + (d === "5" && !seventh ? 15 : 5), 0);
        const mask = maskOf(left, true);
        const list = built.get(mask) ?? [];
        list.push({
          formula: variant,
          missing,
          optional: maskOf(optional, false),
          tones: maskOf(sounding, true),
          base,
          points: base + missingPoints,
          quick,
          rare,
          notes: sounding.length + 1,
        });
        built.set(mask, list);
      }
    }
  }
  table = built;
  return table;
}

interface MarkedNote {
  string: number;
  pitch: number;
  pc: number;
}

export function markedNotes(marks: Marks, tuning: Tuning): MarkedNote[] {
  const notes: MarkedNote[] = [];
  marks.forEach((m, string) => {
    if (typeof m === "number" && string < tuning.strings.length) {
      const pitch = tuning.strings[string]! + m;
      notes.push({ string, pitch, pc: mod12(pitch) });
    }
  });
  return notes.sort((a, b) => a.pitch - b.pitch || a.string - b.string);
}

interface Bass {
  pc: number;
  single: boolean;
}

/** The lowest marked note is the bass when no undecided string could sound below its string. */
function bassOf(marks: Marks, tuning: Tuning, notes: MarkedNote[]): Bass | undefined {
  const lowest = notes[0];
  if (!lowest) return undefined;
  const floor = tuning.strings[lowest.string]!;
  if (marks.some((m, s) => m === null && tuning.strings[s]! < floor)) return undefined;
  return { pc: lowest.pc, single: notes.filter((n) => n.pc === lowest.pc).length === 1 };
}

interface Reading {
  candidate: IdentifyCandidate;
  root: number;
  bass?: number;
  pass: 1 | 2 | 3;
  added: readonly number[];
  points: number;
  name?: string;
}

interface Group {
  readings: Reading[];
  least: number;
}

function groupKey(r: Reading): string {
  return `${r.added.join(",")}|${r.bass ?? ""}|${r.root}|${r.pass}`;
}

function gather(readings: Reading[]): Group[] {
  const groups = new Map<string, Group>();
  for (const r of readings) {
    const key = groupKey(r);
    const group = groups.get(key);
    if (group) {
      group.readings.push(r);
      group.least = Math.min(group.least, r.points);
    } else groups.set(key, { readings: [r], least: r.points });
  }
  return [...groups.values()];
}

/** The readings of a marked set, by the passes: every marked root, a foreign bass, a root not marked. */
function candidatesFromMarks(pcs: ReadonlySet<number>, bass: Bass | undefined, rootless: boolean): Group[] {
  const lookup = identifyTable();
  const readings: Reading[] = [];
  const marked = maskOfPcs(pcs);
  for (const root of pcs) {
    for (const candidate of lookup.get(rotate(marked, root)) ?? []) {
      const withBass = bass !== undefined && bass.pc !== root;
      readings.push({
        candidate,
        root,
        ...(withBass ? { bass: bass.pc } : {}),
        pass: 1,
        added: [],
        points: candidate.points + (withBass ? 20 : 0),
      });
    }
  }
  if (bass?.single && pcs.size - 1 >= 3) {
    const rest = marked & ~(1 << bass.pc);
    for (const root of pcsOf(rest)) {
      for (const candidate of lookup.get(rotate(rest, root)) ?? []) {
        if (candidate.tones & (1 << mod12(bass.pc - root))) continue;
        readings.push({ candidate, root, bass: bass.pc, pass: 2, added: [], points: candidate.points + 40 });
      }
    }
  }
  if (bass && rootless && pcs.size >= 4 && pcs.size <= 7) {
    for (let root = 0; root < 12; root++) {
      if (pcs.has(root)) continue;
      for (const candidate of lookup.get(rotate(marked | (1 << root), root)) ?? []) {
        if (candidate.notes < 4) continue;
        readings.push({ candidate, root, bass: bass.pc, pass: 3, added: [], points: candidate.points + 30 });
      }
    }
  }
  return gather(readings).filter((g) => g.least <= ceiling);
}

export interface IdentifyResult {
  shown: ShownChord;
  step: 1 | 2 | 3;
  needs: readonly string[];
  off: boolean;
  noRoot: boolean;
  also: readonly string[];
  points: number;
}

function readingName(r: Reading): string {
  return (r.name ??= chordName(rootName(r.root), r.candidate.formula, r.bass));
}

function resultOfGroup(group: Group, step: 1 | 2 | 3, forced?: Reading): IdentifyResult {
  // Names are worked out only where rarity and points leave a tie.
  const ordered = [...group.readings].sort(
    (a, b) =>
      Number(a.candidate.rare) - Number(b.candidate.rare) ||
      a.points - b.points ||
      readingName(a).length - readingName(b).length ||
      a.candidate.formula.type.number - b.candidate.formula.type.number,
  );
  const chosen = forced ?? ordered.find((r) => r.candidate.quick) ?? ordered[0]!;
  const root = rootName(chosen.root);
  const chord = chordEntryOfFormula(root, chosen.candidate.formula);
  const shownName = readingName(chosen);
  const also: string[] = [];
  for (const r of ordered) {
    if (r === chosen || !r.candidate.quick) continue;
    const name = readingName(r);
    if (name !== shownName && !also.includes(name)) also.push(name);
  }
  const added = new Set(chosen.added);
  const needs = chord.kind.tones.filter((t) => added.has(mod12(chosen.root + t.semitones))).map((t) => spellTone(root, t));
  return {
    shown: chosen.bass === undefined ? { chord } : { chord, bass: chosen.bass },
    step,
    needs,
    off: false,
    noRoot: chosen.pass === 3,
    also,
    points: group.least,
  };
}

function byPointsThenName(a: IdentifyResult, b: IdentifyResult): number {
  return (
    a.points - b.points ||
    displayName(a.shown).length - displayName(b.shown).length ||
    rootPcOf(a.shown.chord) - rootPcOf(b.shown.chord) ||
    a.shown.chord.kind.formula.type.number - b.shown.chord.kind.formula.type.number
  );
}

const standardPcs = [4, 9, 2, 7, 11, 4];
let storedByFrets: Map<string, { root: number; key: string }[]> | undefined;

function fretsKey(frets: readonly (number | null)[]): string {
  return frets.map((f) => (f === null ? "x" : f)).join(" ");
}

function storedIndex(): Map<string, { root: number; key: string }[]> {
  if (storedByFrets) return storedByFrets;
  storedByFrets = new Map();
  for (const kind of namedChordKinds) {
    rootNames.forEach((root, pc) => {
      const v = storedVoicing(root, kind);
      if (!v) return;
      const key = fretsKey(v.frets);
      storedByFrets!.set(key, [...(storedByFrets!.get(key) ?? []), { root: pc, key: formulaKey(kind.formula) }]);
    });
  }
  return storedByFrets;
}

function exactStep(marks: Marks, tuning: Tuning, pcs: Set<number>, bass: Bass | undefined, decided: boolean): IdentifyResult[] {
  const groups = candidatesFromMarks(pcs, bass, decided);
  let first: IdentifyResult | undefined;
  let firstGroup: Group | undefined;
  const standardLike =
    tuning.strings.length === 6 && tuning.strings.every((p, i) => mod12(p) === standardPcs[i]) && marks.length === 6;
  if (decided && standardLike) {
    const matches = storedIndex().get(fretsKey(marks.map((m) => (m === "x" ? null : m)))) ?? [];
    let best: { group: Group; reading: Reading } | undefined;
    for (const match of matches) {
      for (const group of groups) {
        for (const reading of group.readings) {
          if (reading.pass !== 1 || reading.bass !== undefined || reading.root !== match.root) continue;
          if (formulaKey(reading.candidate.formula) !== match.key) continue;
          if (!best || reading.points < best.reading.points) best = { group, reading };
        }
      }
    }
    if (best) {
      first = resultOfGroup(best.group, 1, best.reading);
      firstGroup = best.group;
    }
  }
  const rest = bestResults(
    groups.filter((g) => g !== firstGroup),
    1,
  );
  return first ? [first, ...rest] : rest;
}

/**
 * The results of the groups in order, each name once; only the groups that can reach the first
 * twelve names (ties included) are worked out, which is every result the list can show.
 */
function bestResults(groups: Group[], step: 1 | 2 | 3, limit = 12): IdentifyResult[] {
  const results: IdentifyResult[] = [];
  const names = new Set<string>();
  let bound = Infinity;
  for (const g of [...groups].sort((a, b) => a.least - b.least)) {
    if (g.least > bound) break;
    const r = resultOfGroup(g, step);
    results.push(r);
    names.add(displayName(r.shown));
    if (names.size === limit) bound = g.least;
  }
  const seen = new Set<string>();
  return results.sort(byPointsThenName).filter((r) => {
    const name = displayName(r.shown);
    if (seen.has(name)) return false;
    seen.add(name);
    return true;
  });
}

/** Picks results by least points; past the wanted number only ties with the last picked one. */
function pick(groups: Group[], wanted: number, step: 1 | 2 | 3, taken: Set<string>): IdentifyResult[] {
  const picked: IdentifyResult[] = [];
  const sorted = groups.map((g, i) => ({ g, i })).sort((a, b) => a.g.least - b.g.least || a.i - b.i);
  for (const { g } of sorted) {
    if (picked.length >= wanted && g.least > picked[picked.length - 1]!.points) break;
    const result = resultOfGroup(g, step);
    const name = displayName(result.shown);
    if (taken.has(name)) continue;
    taken.add(name);
    picked.push(result);
  }
  return picked.sort(byPointsThenName).slice(0, wanted);
}

let plainTable: { mask: number; plain: IdentifyCandidate[]; least: number }[] | undefined;

/** The candidates without omission of each mask, with their least points, for the needs-notes step. */
function plainCandidates() {
  if (plainTable) return plainTable;
  plainTable = [];
  for (const [mask, list] of identifyTable()) {
    const plain = list.filter((c) => c.formula.omissions.length === 0);
    if (plain.length) plainTable.push({ mask, plain, least: Math.min(...plain.map((c) => c.base + 5 * c.missing.length)) });
  }
  return plainTable;
}

function needsStep(
  pcs: Set<number>,
  bass: Bass | undefined,
  undecided: number,
  wanted: number,
  taken: Set<string>,
): IdentifyResult[] {
  const readings: Reading[] = [];
  const marked = maskOfPcs(pcs);
  for (let root = 0; root < 12; root++) {
    const passes: { set: number; bass?: number; extra: number; pass: 1 | 2 }[] = [];
    const carry = bass !== undefined && bass.pc !== root;
    passes.push(carry ? { set: marked, bass: bass.pc, extra: 20, pass: 1 } : { set: marked, extra: 0, pass: 1 });
    if (carry && bass.single) passes.push({ set: marked & ~(1 << bass.pc), bass: bass.pc, extra: 40, pass: 2 });
    for (const p of passes) {
      const want = rotate(p.set, root);
      if (want === 0) continue;
      for (const { mask, plain, least } of plainCandidates()) {
        if ((mask & want) !== want || mask === want) continue;
        const addedRelative = mask & ~want;
        const addedCount = bitCount(addedRelative);
        if (addedCount > undecided) continue;
        if (p.pass === 2 && bitCount(mask) < 3) continue;
        if (least + 10 * addedCount + p.extra > ceiling) continue;
        const added = pcsOf(addedRelative).map((pc) => mod12(pc + root));
        for (const c of plain) {
          if (c.optional & addedRelative) continue;
          if (p.pass === 2 && c.tones & (1 << mod12(p.bass! - root))) continue;
          const points = c.base + 5 * c.missing.length + 10 * addedCount + p.extra;
          readings.push({ candidate: c, root, ...(p.bass !== undefined ? { bass: p.bass } : {}), pass: p.pass, added, points });
        }
      }
    }
  }
  const groups = gather(readings).filter((g) => g.least <= ceiling);
  return pick(groups, wanted, 2, taken);
}

function closeStep(
  marks: Marks,
  tuning: Tuning,
  notes: MarkedNote[],
  pcs: Set<number>,
  bass: Bass | undefined,
  decided: boolean,
): IdentifyResult[] {
  const lookup = identifyTable();
  const results: IdentifyResult[] = [];
  if (bass && decided) {
    const readings: Reading[] = [];
    for (let t = 0; t < 12; t++) {
      if (pcs.has(t)) continue;
      const relative = mod12(t - bass.pc);
      for (const c of lookup.get(rotate(maskOfPcs([...pcs, t]), bass.pc)) ?? []) {
        if (c.formula.omissions.length || c.optional & (1 << relative)) continue;
        readings.push({ candidate: c, root: bass.pc, pass: 1, added: [t], points: c.base + 5 * c.missing.length + 15 });
      }
    }
    results.push(
      ...pick(
        gather(readings).filter((g) => g.least <= ceiling),
        12,
        3,
        new Set(),
      ),
    );
  }
  if (notes.length >= 3) {
    for (const note of notes) {
      const muted = marks.map((m, s) => (s === note.string ? "x" : m));
      const left = markedNotes(muted, tuning);
      const leftBass = bassOf(muted, tuning, left);
      for (const r of bestResults(candidatesFromMarks(new Set(left.map((n) => n.pc)), leftBass, false), 3)) {
        results.push({ ...r, off: true, points: r.points + 15 });
      }
    }
  }
  const best = new Map<string, IdentifyResult>();
  for (const r of results) {
    const name = displayName(r.shown);
    const held = best.get(name);
    if (!held || r.points < held.points) best.set(name, r);
  }
  return [...best.values()].sort((a, b) => a.points - b.points || displayName(a.shown).length - displayName(b.shown).length);
}

/** Up to 12 names for the marks: exact readings, then readings that need notes, then close ones. */
export function identifyChords(marks: Marks, tuning: Tuning): IdentifyResult[] {
  const notes = markedNotes(marks, tuning);
  if (!notes.length) return [];
  const pcs = new Set(notes.map((n) => n.pc));
  const bass = bassOf(marks, tuning, notes);
  const undecided = tuning.strings.filter((_, s) => (marks[s] ?? null) === null).length;
  const decided = undecided === 0;
  const taken = new Set<string>();
  const exact: IdentifyResult[] = [];
  for (const r of exactStep(marks, tuning, pcs, bass, decided)) {
    const name = displayName(r.shown);
    if (r.points > ceiling || taken.has(name)) continue;
    taken.add(name);
    exact.push(r);
  }
  const needs = undecided > 0 && exact.length < 12 ? needsStep(pcs, bass, undecided, 12 - exact.length, taken) : [];
  const close = exact.length
    ? []
    : closeStep(marks, tuning, notes, pcs, bass, decided).filter((r) => r.points <= ceiling && !taken.has(displayName(r.shown)));
  return [...exact, ...needs, ...close].slice(0, 12);
}

/** The distinct marked pitch classes, lowest first, named against the chosen chord when there is one. */
export function markedNoteNames(marks: Marks, tuning: Tuning, chosen?: ChordEntry): string[] {
  const seen = new Set<number>();
  const names: string[] = [];
  for (const n of markedNotes(marks, tuning)) {
    if (seen.has(n.pc)) continue;
    seen.add(n.pc);
    names.push(chosen ? toneOfPitch(n.pitch, chosen.spelling, chosen.kind).note : rootName(n.pc));
  }
  return names;
}

export interface ResultTone extends ToneName {
  optional: boolean;
  sounds: boolean;
}

export function resultTones(result: IdentifyResult, marks: Marks, tuning: Tuning): ResultTone[] {
  const { chord, bass } = result.shown;
  const heard = new Set(markedNotes(marks, tuning).map((n) => n.pc));
  const rootPc = rootPcOf(chord);
  const pcs = chord.kind.tones.map((t) => mod12(rootPc + t.semitones));
  return chordNotes(chord.spelling, chord.kind, bass).map((tone, i) => {
    const known = chord.kind.tones[i];
    const pc = known ? pcs[i]! : mod12(bass!);
    return { ...tone, optional: known ? known.optional : false, sounds: heard.has(pc) };
  });
}

/** Stored marks laid on a tuning by its highest strings; a fretted short string becomes undecided. */
export function fitMarks(stored: Marks, tuning: Tuning): Mark[] {
  const n = tuning.strings.length;
  return tuning.strings.map((_, s) => {
    const m = stored[stored.length - n + s] ?? null;
    return typeof m === "number" && !playable(tuning, s, m) ? null : m;
  });
}

export function toggleFret(marks: Marks, tuning: Tuning, string: number, fret: number): Mark[] {
  const next = [...marks];
  if (!playable(tuning, string, fret)) return next;
  next[string] = marks[string] === fret ? "x" : fret;
  return next;
}

/** Left of the nut: open becomes muted, muted becomes undecided, anything else open. */
export function cycleOpen(marks: Marks, string: number): Mark[] {
  const next = [...marks];
  const m = marks[string];
  next[string] = m === 0 ? "x" : m === "x" ? null : 0;
  return next;
}

function disagrees(mark: Mark, fret: number | null): boolean {
  if (mark === null) return false;
  if (mark === "x") return fret !== null;
  return mark !== fret;
}

export function markVoicingIndex(result: IdentifyResult, marks: Marks, tuning: Tuning): number | undefined {
  if (result.noRoot) return undefined;
  const list = voicingsFor(result.shown.chord, tuning, result.shown.bass);
  const allowed = result.off ? 1 : 0;
  const index = list.findIndex((v) => v.frets.filter((f, s) => disagrees(marks[s] ?? null, f)).length <= allowed);
  return index < 0 ? undefined : index;
}

/** Faint marks that complete the chord: the agreeing voicing, else the missing tones placed near the marks. */
export function completionMarks(result: IdentifyResult, marks: Marks, tuning: Tuning): Mark[] {
  const n = tuning.strings.length;
  const none: Mark[] = new Array(n).fill(null);
  if (result.noRoot) return none;
  const index = markVoicingIndex(result, marks, tuning);
  if (index !== undefined) {
    const v = voicingsFor(result.shown.chord, tuning, result.shown.bass)[index]!;
    return v.frets.map((f) => (f === null ? "x" : f));
  }
  const out = none;
  const free = new Set<number>();
  for (let s = 0; s < n; s++) if ((marks[s] ?? null) === null) free.add(s);
  const fretted = marks.filter((m): m is number => typeof m === "number" && m > 0);
  const lo = fretted.length ? Math.min(...fretted) : 0;
  const hi = fretted.length ? Math.max(...fretted) : 4;
  const cost = (fret: number) => {
    if (fret === 0) return lo <= 4 ? 0 : lo;
    if (fret < lo) return lo - fret;
    if (fret > hi) return fret - hi;
    return 0;
  };
  const place = (pc: number, strings: number[]): number | undefined => {
    let best: { s: number; f: number; c: number } | undefined;
    for (const s of strings) {
      for (let f = 0; f <= highestMarkFret; f++) {
        if (!playable(tuning, s, f) || mod12(tuning.strings[s]! + f) !== mod12(pc)) continue;
        const c = cost(f);
        if (!best || c < best.c) best = { s, f, c };
      }
    }
    if (!best) return undefined;
    out[best.s] = best.f;
    free.delete(best.s);
    return best.s;
  };
  const notes = markedNotes(marks, tuning);
  const { chord } = result.shown;
  const rootPc = rootPcOf(chord);
  const lowest = notes[0];
  if (lowest) {
    const below = [...free].filter((s) => s < lowest.string);
    if (below.length) {
      const placedAt = lowest.pc !== rootPc ? place(rootPc, below) : undefined;
      for (const s of below) {
        if (placedAt === undefined || s < placedAt) out[s] = "x";
        free.delete(s);
      }
    }
  }
  const heard = new Set(notes.map((nn) => nn.pc));
  for (let s = 0; s < n; s++)
    if (out[s] !== null && typeof out[s] === "number") heard.add(mod12(tuning.strings[s]! + (out[s] as number)));
  const missing = chord.kind.tones.filter((t) => !heard.has(mod12(rootPc + t.semitones)));
  for (const tone of [...missing.filter((t) => !t.optional), ...missing.filter((t) => t.optional)]) {
    if (!free.size) break;
    place(
      rootPc + tone.semitones,
      [...free].sort((a, b) => a - b),
    );
  }
  return out;
}
