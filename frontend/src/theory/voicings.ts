// Playable fingerings of a chord on any tuning: a pruned depth-first search under per-instrument rules,
// finger assignment, the best voicing per neck position, and the stored or all-open voicing first.
import { isPowerChord } from "./chordFormulas";
import { rootPcOf, storedVoicing, type ChordEntry, type ChordKind, type Voicing } from "./chordCatalogue";
import { LruCache } from "./lru";
import { mod12, rootName } from "./notes";
import type { Tuning } from "./tunings";

export type { Voicing } from "./chordCatalogue";
export type Frets = readonly (number | null)[];
export type Fingers = readonly (number | null)[];
export type VoicingTuning = Pick<Tuning, "instrument" | "strings" | "short">;

export interface VoicingRules {
  highestFret: number;
  fewest: number;
  most: number;
  rootLowest: boolean;
  power: "shape" | "tones";
  allOpen: boolean;
  span: number;
  fallbackSpan: number;
  openUpTo: number;
}

const ruleRows: Record<string, [number, number, number, boolean, "shape" | "tones", boolean]> = {
  guitar: [15, 4, 6, true, "shape", true],
  bass: [12, 3, 4, true, "shape", false],
  ukulele: [12, 3, 4, false, "tones", false],
  banjo: [12, 4, 6, true, "tones", false],
  mandolin: [12, 3, 4, true, "tones", false],
};

export function rulesFor(instrument: string, stringCount: number): VoicingRules {
  const row = ruleRows[instrument];
  if (!row) throw new Error(`No voicing rules for the instrument ${instrument}`);
  const [highestFret, fewest, most, rootLowest, power, allOpen] = row;
  return {
    highestFret,
    fewest: Math.min(fewest, stringCount),
    most: Math.min(most, stringCount),
    rootLowest,
    power,
    allOpen,
    span: 3,
    fallbackSpan: 4,
    openUpTo: 4,
  };
}

const standardStrings = [40, 45, 50, 55, 59, 64];

export function voicingPosition(frets: Frets): number {
  if (frets.some((f) => f === 0)) return 0;
  const fretted = frets.filter((f): f is number => f !== null && f > 0);
  return fretted.length ? Math.min(...fretted) : Infinity;
}

function soundingCount(frets: Frets): number {
  return frets.filter((f) => f !== null).length;
}

export function fingeringPlayable(frets: Frets, fingers: Fingers): boolean {
  const fretOf = new Map<number, number>();
  for (let s = 0; s < frets.length; s++) {
    const fret = frets[s];
    const finger = fingers[s];
    if (fret === null || fret === undefined || fret <= 0 || finger === null || finger === undefined) continue;
    const held = fretOf.get(finger);
    if (held !== undefined && held !== fret) return false;
    fretOf.set(finger, fret);
  }
  const used = [...fretOf.keys()].sort((a, b) => a - b);
  for (let i = 0; i < used.length; i++) {
    for (let j = i + 1; j < used.length; j++) {
      const a = used[i]!;
      const b = used[j]!;
      const fa = fretOf.get(a)!;
      const fb = fretOf.get(b)!;
      if (fb < fa || fb - fa > b - a + (a === 1 ? 1 : 0)) return false;
    }
  }
  // Two fingers on one fret cannot lie across more than one string fretted higher between them.
  for (let s = 0; s < frets.length; s++) {
    const fs = frets[s];
    if (fs === null || fs === undefined || fs <= 0) continue;
    for (let t = s + 1; t < frets.length; t++) {
      if (frets[t] !== fs || fingers[t] === fingers[s]) continue;
      let higher = 0;
      for (let u = s + 1; u < t; u++) if ((frets[u] ?? -1) > fs) higher++;
      if (higher > 1) return false;
    }
  }
  return true;
}

interface FrettedNote {
  string: number;
  fret: number;
}

function attemptFingers(
  frets: Frets,
  notes: FrettedNote[],
  distinct: number[],
  barred: Set<number>,
): (number | null)[] | undefined {
  const groups: { fret: number; strings: number[] }[] = [];
  for (const fret of distinct) {
    const strings = notes.filter((n) => n.fret === fret).map((n) => n.string);
    if (barred.has(fret)) groups.push({ fret, strings });
    else for (const s of strings) groups.push({ fret, strings: [s] });
  }
  if (groups.length > 4) return undefined;
  const fingers: (number | null)[] = frets.map(() => null);
  let finger = 0;
  groups.forEach((group, i) => {
    let n = finger + 1;
    if (i > 0 && group.fret >= groups[i - 1]!.fret + 2 && n + 1 + (groups.length - i - 1) <= 4) n++;
    finger = n;
    for (const s of group.strings) fingers[s] = n;
  });
  return fingeringPlayable(frets, fingers) ? fingers : undefined;
}

/** The fingers for a fretting, trying no barre first, then barres from the lowest fret up; none when unplayable. */
export function assignFingers(frets: Frets): (number | null)[] | undefined {
  const notes: FrettedNote[] = [];
  frets.forEach((fret, string) => {
    if (fret !== null && fret > 0) notes.push({ string, fret });
  });
  notes.sort((a, b) => a.fret - b.fret || a.string - b.string);
  const distinct = [...new Set(notes.map((n) => n.fret))];
  const barred = new Set<number>();
  const plain = attemptFingers(frets, notes, distinct, barred);
  if (plain) return plain;
  const lowestSounding = frets.findIndex((f) => f !== null);
  for (const fret of distinct) {
    const atFret = notes.filter((n) => n.fret === fret).map((n) => n.string);
    if (atFret.length < 2) continue;
    const c = atFret[0]!;
    const lowerAbove = frets.some((f, s) => s > c && f !== null && f < fret);
    let partial = false;
    if (lowerAbove) {
      // A barre under lower notes on higher strings is only the low partial one played with the ring finger.
      const consecutive = atFret.every((s, i) => s === lowestSounding + i);
      if (fret !== distinct[distinct.length - 1] || fret > distinct[0]! + 2 || atFret.length > 3 || !consecutive) continue;
      partial = true;
    }
    barred.add(fret);
    const fingers = attemptFingers(frets, notes, distinct, barred);
    if (fingers && (!partial || fingers[c] === 3)) return fingers;
    if (partial) barred.delete(fret);
  }
  return undefined;
}

function distinctFingers(v: Voicing): number {
  return new Set(v.fingers.filter((f) => f !== null)).size;
}

/** Negative when a is the better voicing: more strings, fewer fingers, lower frets, then string by string. */
export function compareVoicings(a: Voicing, b: Voicing): number {
  return (
    soundingCount(b.frets) - soundingCount(a.frets) ||
    distinctFingers(a) - distinctFingers(b) ||
    a.frets.reduce<number>((sum, f) => sum + (f ?? 0), 0) - b.frets.reduce<number>((sum, f) => sum + (f ?? 0), 0) ||
    stringByString(a.frets, b.frets)
  );
}
function stringByString(a: Frets, b: Frets): number {
  for (let s = 0; s < Math.max(a.length, b.length); s++) {
    const d = (a[s] ?? -1) - (b[s] ?? -1);
    if (d !== 0) return d;
  }
  return 0;
}

/** Root, fifth and octave (or root and fifth) on adjacent strings, starting below the string limit. */
export function isPowerShape(frets: Frets, pitches: readonly number[], limit?: number): boolean {
  const first = frets.findIndex((f) => f !== null);
  if (first < 0 || (limit !== undefined && first >= limit)) return false;
  const sounding: number[] = [];
  frets.forEach((f, s) => {
    if (f !== null) sounding.push(pitches[s]! + f);
  });
  if (sounding.length < 2 || sounding.length > 3) return false;
  const [p] = sounding as [number];
  return sounding.every((x, i) => x === p + [0, 7, 12][i]!);
}

function tonePcs(rootPc: number, kind: ChordKind): number[] {
  return kind.tones.map((t) => mod12(rootPc + t.semitones));
}

export function voicingPlaysChord(
  frets: Frets,
  rootPc: number,
  kind: ChordKind,
  bass: number | undefined,
  pitches: readonly number[],
  rootLowest: boolean,
): boolean {
  const sounding: number[] = [];
  frets.forEach((f, s) => {
    if (f !== null) sounding.push(pitches[s]! + f);
  });
  if (sounding.length === 0) return false;
  const lowest = Math.min(...sounding);
  const required = bass ?? (rootLowest ? rootPc : undefined);
  if (required !== undefined && mod12(lowest) !== mod12(required)) return false;
  const tones = tonePcs(rootPc, kind);
  const bassIsTone = bass === undefined || tones.includes(mod12(bass));
  const heard = new Set(sounding.map(mod12));
  for (const p of sounding) {
    if (tones.includes(mod12(p))) continue;
    if (bass !== undefined && p === lowest && mod12(p) === mod12(bass)) continue;
    return false;
  }
  return kind.tones.every((t, i) => {
    if (t.optional || (!bassIsTone && t.semitones === 0)) return true;
    return heard.has(tones[i]!);
  });
}

interface SearchChord {
  rootPc: number;
  kind: ChordKind;
  bass?: number;
}

/** The number of sounding strings a chord may use under the rules. */
function stringRange(kind: ChordKind, rules: VoicingRules): [number, number] {
  if (!isPowerChord(kind)) return [rules.fewest, rules.most];
  return [Math.min(2, rules.most), rules.power === "shape" ? Math.min(3, rules.most) : rules.most];
}

function powerTestApplies(chord: SearchChord, rules: VoicingRules): boolean {
  return isPowerChord(chord.kind) && chord.bass === undefined && rules.power === "shape";
}

// Where a string stands against the one unbroken block of sounding strings.
const Phase = { Before: 0, In: 1, After: 2 } as const;
type Phase = (typeof Phase)[keyof typeof Phase];

/** One run of the search; voicings in the order they are reached. */
function search(chord: SearchChord, tuning: VoicingTuning, span: number, rootLeftOut: boolean, firstLimit?: number): Voicing[] {
  const pitches = tuning.strings;
  const n = pitches.length;
  const rules = rulesFor(tuning.instrument, n);
  const [fewest, most] = stringRange(chord.kind, rules);
  const tones = tonePcs(chord.rootPc, chord.kind);
  const toneSet = new Set(tones);
  const needed: number[] = [];
  chord.kind.tones.forEach((t, i) => {
    if (!t.optional && !needed.includes(tones[i]!)) needed.push(tones[i]!);
  });
  if (chord.bass !== undefined && !needed.includes(chord.bass)) needed.push(chord.bass);
  if (rootLeftOut) needed.splice(needed.indexOf(chord.rootPc), 1);
  const neededBit = new Map(needed.map((pc, i) => [pc, 1 << i]));
  const allNeeded = (1 << needed.length) - 1;
  const requiredLow = chord.bass ?? (rules.rootLowest ? chord.rootPc : undefined);
  const foreignBass = chord.bass !== undefined && !toneSet.has(chord.bass) ? chord.bass : undefined;
  const powerTest = powerTestApplies(chord, rules);
  const candidates = pitches.map((p, s) => {
    const top = s === tuning.short ? 0 : rules.highestFret;
    const list: number[] = [];
    for (let f = 0; f <= top; f++) if (toneSet.has(mod12(p + f)) || mod12(p + f) === chord.bass) list.push(f);
    return list;
  });
  const reach: number[] = new Array(n + 1).fill(Infinity);
  for (let s = n - 1; s >= 0; s--) reach[s] = Math.min(reach[s + 1]!, pitches[s]! + (candidates[s]![0] ?? Infinity));
  const shortAfter = (s: number) => tuning.short !== null && tuning.short > s;
  const missingCount = (mask: number) => {
    let missing = 0;
    for (let m = allNeeded & ~mask; m; m &= m - 1) missing++;
    return missing;
  };

  const found: Voicing[] = [];
  const frets: (number | null)[] = new Array(n).fill(null);
  const walk = (
    s: number,
    count: number,
    phase: Phase,
    lo: number,
    hi: number,
    open: boolean,
    mask: number,
    lowest: number,
    foreignPitch: number,
  ): void => {
    if (requiredLow !== undefined && count > 0 && mod12(lowest) !== requiredLow && reach[s]! >= lowest) return;
    if (s === n) {
      if (count < fewest || mask !== allNeeded) return;
      if (powerTest && !isPowerShape(frets, pitches, firstLimit)) return;
      const fingers = assignFingers(frets);
      if (fingers) found.push({ frets: [...frets], fingers });
      return;
    }
    const play = (f: number, nextPhase: Phase) => {
      const pitch = pitches[s]! + f;
      const pc = mod12(pitch);
      if (pitch < foreignPitch) return;
      if (foreignBass !== undefined && pc === foreignBass && count > 0 && pitch > lowest) return;
      const nlo = f > 0 ? Math.min(lo, f) : lo;
      const nhi = f > 0 ? Math.max(hi, f) : hi;
      if (nhi > 0 && nhi - nlo > span) return;
      const nopen = open || f === 0;
      if (nopen && nhi > rules.openUpTo) return;
      const nmask = mask | (neededBit.get(pc) ?? 0);
      if (missingCount(nmask) > n - s - 1) return;
      const nforeign = foreignBass !== undefined && pc === foreignBass && (count === 0 || pitch <= lowest) ? pitch : foreignPitch;
      frets[s] = f;
      walk(s + 1, count + 1, nextPhase, nlo, nhi, nopen, nmask, Math.min(lowest, pitch), nforeign);
      frets[s] = null;
    };
    if (s === tuning.short) {
      walk(s + 1, count, phase, lo, hi, open, mask, lowest, foreignPitch);
      if (count < most && candidates[s]!.includes(0)) play(0, phase);
      return;
    }
    if (phase === Phase.Before) {
      if (count + (n - s - 1) >= fewest) walk(s + 1, count, Phase.Before, lo, hi, open, mask, lowest, foreignPitch);
    } else {
      const spare = shortAfter(s) ? 1 : 0;
      if (phase === Phase.After || (count + spare >= fewest && missingCount(mask) <= spare)) {
        walk(s + 1, count, Phase.After, lo, hi, open, mask, lowest, foreignPitch);
      }
    }
    if (phase === Phase.After || count >= most) return;
    for (const f of candidates[s]!) play(f, Phase.In);
  };
  walk(0, 0, Phase.Before, Infinity, 0, false, 0, Infinity, -Infinity);
  return found;
}

/** A note at fret 4 or higher in unison with an open neighbouring string is a stretch for nothing. */
function doublesOpenNeighbour(frets: Frets, pitches: readonly number[]): boolean {
  return frets.some((f, s) => {
    if (f === null || f < 4) return false;
    const pitch = pitches[s]! + f;
    return [s - 1, s + 1].some((t) => frets[t] === 0 && pitches[t] === pitch);
  });
}

function generateVoicings(chord: SearchChord, tuning: VoicingTuning): Voicing[] {
  const rules = rulesFor(tuning.instrument, tuning.strings.length);
  const both = (rootLeftOut: boolean, limit?: number) => {
    const first = search(chord, tuning, rules.span, rootLeftOut, limit);
    return first.length ? first : search(chord, tuning, rules.fallbackSpan, rootLeftOut, limit);
  };
  let found = both(false, 3);
  if (!found.length && powerTestApplies(chord, rules)) found = both(false);
  if (!found.length && chord.bass !== undefined && !tonePcs(chord.rootPc, chord.kind).includes(chord.bass)) found = both(true, 3);
  const plain = found.filter((v) => !doublesOpenNeighbour(v.frets, tuning.strings));
  if (plain.length) found = plain;
  const best = new Map<number, Voicing>();
  for (const v of found) {
    const position = voicingPosition(v.frets);
    const held = best.get(position);
    if (!held || compareVoicings(v, held) < 0) best.set(position, v);
  }
  const ordered = [...best.entries()].sort((a, b) => a[0] - b[0]).map(([, v]) => v);
  if (ordered.length >= 2 && voicingPosition(ordered[0]!.frets) === 0 && voicingPosition(ordered[1]!.frets) === 1) {
    if (compareVoicings(ordered[1]!, ordered[0]!) < 0) ordered.unshift(...ordered.splice(1, 1));
  }
  return ordered;
}

/** How a tuning relates to standard tuning: its shift, the strings that follow the shift, a dropped sixth. */
export function tuningShift(pitches: readonly number[]): { moved: number; matching: Set<number>; dropped?: number } {
  const n = pitches.length;
  const moved = pitches[n - 1]! - 64;
  const matching = new Set<number>();
  for (let k = 0; k < Math.min(6, n); k++) {
    if (pitches[n - 1 - k] === standardStrings[5 - k]! + moved) matching.add(n - 1 - k);
  }
  const dropped = n >= 6 && pitches[n - 6] === 40 + moved - 2 ? n - 6 : undefined;
  return dropped === undefined ? { moved, matching } : { moved, matching, dropped };
}

export function storedVoicingFits(voicing: Voicing, chord: ChordEntry, tuning: VoicingTuning, bass?: number): boolean {
  return fitsRules(voicing, { rootPc: rootPcOf(chord), kind: chord.kind, bass }, tuning);
}

function fitsRules(voicing: Voicing, chord: SearchChord, tuning: VoicingTuning): boolean {
  const { frets, fingers } = voicing;
  const pitches = tuning.strings;
  const rules = rulesFor(tuning.instrument, pitches.length);
  if (frets.length !== pitches.length || fingers.length !== pitches.length) return false;
  if (!voicingPlaysChord(frets, chord.rootPc, chord.kind, chord.bass, pitches, rules.rootLowest)) return false;
  const block = frets.map((f, s) => (f !== null && s !== tuning.short ? s : -1)).filter((s) => s >= 0);
  if (block.some((s, i) => i > 0 && s !== block[i - 1]! + 1)) return false;
  const [fewest, most] = stringRange(chord.kind, rules);
  const count = soundingCount(frets);
  if (count < fewest || count > most) return false;
  const fretted = frets.filter((f): f is number => f !== null && f > 0);
  if (fretted.length && Math.max(...fretted) - Math.min(...fretted) > rules.fallbackSpan) return false;
  if (frets.includes(0) && fretted.some((f) => f > rules.openUpTo)) return false;
  for (let s = 0; s < frets.length; s++) {
    const f = frets[s]!;
    const finger = fingers[s]!;
    if (f !== null && (f < 0 || f > (s === tuning.short ? 0 : rules.highestFret))) return false;
    if ((f !== null && f > 0) !== (finger !== null)) return false;
    if (finger !== null && (finger < 1 || finger > 4)) return false;
  }
  if (!fingeringPlayable(frets, fingers)) return false;
  return !powerTestApplies(chord, rules) || isPowerShape(frets, pitches);
}

/** The dictionary shape moved onto a tuning's six highest strings, when it still plays the chord there. */
function storedForTuning(chord: ChordEntry, tuning: VoicingTuning): Voicing | undefined {
  const pitches = tuning.strings;
  const n = pitches.length;
  const { moved, matching, dropped } = tuningShift(pitches);
  const stored = storedVoicing(rootName(rootPcOf(chord) - moved), chord.kind);
  if (!stored) return undefined;
  const frets: (number | null)[] = new Array(n).fill(null);
  const fingers: (number | null)[] = new Array(n).fill(null);
  let usesDropped = false;
  for (let i = 0; i < 6; i++) {
    const fret = stored.frets[i]!;
    if (fret === null) continue;
    const s = n - 6 + i;
    if (s < 0) return undefined;
    if (s === dropped) usesDropped = true;
    else if (!matching.has(s)) return undefined;
    frets[s] = s === dropped ? fret + 2 : fret;
    fingers[s] = stored.fingers[i]!;
  }
  const voicing = { frets, fingers: usesDropped ? assignFingers(frets) : fingers };
  if (!voicing.fingers) return undefined;
  const fitted = voicing as Voicing;
  return storedVoicingFits(fitted, chord, tuning) ? fitted : undefined;
}

function beatsStored(stored: Voicing, generated: readonly Voicing[], pitches: readonly number[]): boolean {
  const n = pitches.length;
  const { matching } = tuningShift(pitches);
  const position = voicingPosition(stored.frets);
  return generated.some((v) => {
    const extra = v.frets.some((f, s) => f !== null && s >= n - 6 && !matching.has(s) && stored.frets[s] === null);
    if (!extra) return false;
    const p = voicingPosition(v.frets);
    return p < position || (p === position && compareVoicings(v, stored) < 0);
  });
}

function allOpenVoicing(chord: SearchChord, tuning: VoicingTuning): Voicing | undefined {
  const pitches = tuning.strings;
  const rules = rulesFor(tuning.instrument, pitches.length);
  if (!rules.allOpen || pitches.length > rules.most) return undefined;
  const tones = tonePcs(chord.rootPc, chord.kind);
  const open = new Set(pitches.map(mod12));
  if (![...open].every((pc) => tones.includes(pc))) return undefined;
  if (!chord.kind.tones.every((t, i) => t.optional || open.has(tones[i]!))) return undefined;
  const lowest = mod12(Math.min(...pitches));
  const fifth = chord.kind.tones.find((t) => t.degree === "b5" || t.degree === "5" || t.degree === "#5");
  if (lowest !== chord.rootPc && (!fifth || lowest !== mod12(chord.rootPc + fifth.semitones))) return undefined;
  return { frets: pitches.map(() => 0), fingers: pitches.map(() => null) };
}

const cache = new LruCache<string, readonly Voicing[]>(5000);

/** Up to six voicings, best first; empty when the chord cannot be played under the rules. */
export function voicingsFor(chord: ChordEntry, tuning: VoicingTuning, bass?: number): readonly Voicing[] {
  const rootPc = rootPcOf(chord);
  const b = bass === undefined ? undefined : mod12(bass);
  const key = [rootPc, chord.kind.id, b ?? "", tuning.instrument, tuning.short ?? "", tuning.strings.join(",")].join("|");
  const cached = cache.get(key);
  if (cached) return cached;
  const search: SearchChord = b === undefined ? { rootPc, kind: chord.kind } : { rootPc, kind: chord.kind, bass: b };
  const generated = generateVoicings(search, tuning);
  const first: Voicing[] = [];
  if (b === undefined) {
    const stored = storedForTuning(chord, tuning);
    if (stored && !beatsStored(stored, generated, tuning.strings)) first.push(stored);
    const open = allOpenVoicing(search, tuning);
    if (open && !first.some((v) => voicingPosition(v.frets) === 0)) first.push(open);
  }
  const taken = new Set(first.map((v) => voicingPosition(v.frets)));
  const result = Object.freeze(
    [...first, ...generated.filter((v) => !taken.has(voicingPosition(v.frets)))].slice(0, 6).map((v) => Object.freeze(v)),
  );
  cache.set(key, result);
  return result;
}

/** Forgets every remembered result, so that a measurement can start cold. */
export function clearVoicingCache(): void {
  cache.clear();
}
