// The song's key and scale from the notes of a score, and the spelling of moved key signatures
// and chord names.
import { model } from "@coderline/alphatab";
import { chordName, chordTones } from "../../../theory/chordFormulas";
import { parseChord } from "../../../theory/chordSymbols";
import { flatNames, mod12, noteIndex, sharpNames } from "../../../theory/notes";
import { popularScales, scaleById, scaleRootName, type ScalePattern } from "../../../theory/scales";
import { matchTuning } from "../../../theory/tunings";

type Score = model.Score;

const ionian = scaleById("ionian")!;
const aeolian = scaleById("aeolian")!;

export interface SongKey {
  root: number;
  guitar: { strings: number[]; capo: number } | null;
  key: string;
  major: boolean | null;
  secondKey: string | null;
  scale: ScalePattern | string;
  otherScales: ScalePattern[];
  fit: number | null;
}

// The key's root as its major or natural minor scale spells it.
export function rootName(root: number, minor: boolean): string {
  return scaleRootName(root, minor ? aeolian : ionian);
}

export function keySignatureFor(root: number, minor: boolean): number {
  const n = mod12((minor ? root - 9 : root) * 7);
  if (n < 6) return n;
  if (n > 6) return n - 12;
  return rootName(root, minor).endsWith("#") ? 6 : -6;
}

export function transposeKeySignature(keySignature: number, minor: boolean, shift: number): number {
  const major = mod12(keySignature * 7);
  const tonic = minor ? major + 9 : major;
  return keySignatureFor(mod12(tonic + shift), minor);
}

// The bass of a moved chord is written as the chord's inversion when it is one of its tones.
export function transposeChordName(name: string, shift: number, flats: boolean): string {
  const reading = parseChord(name);
  if (!reading || !("chord" in reading)) return name;
  const { root, formula, bass } = reading.chord;
  const names = flats ? flatNames : sharpNames;
  const movedRoot = names[mod12(noteIndex(root)! + shift)]!;
  if (bass === undefined) return chordName(movedRoot, formula);
  const movedBass = mod12(bass + shift);
  const isTone = chordTones(formula).some((t) => mod12(noteIndex(movedRoot)! + t.semitones) === movedBass);
  return isTone ? chordName(movedRoot, formula, movedBass) : `${chordName(movedRoot, formula)}/${names[movedBass]}`;
}

// Krumhansl–Kessler key profiles, tonic first.
const majorProfile = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88];
const minorProfile = [6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17];

function pearson(a: number[], b: number[]): number {
  const mean = (v: number[]) => v.reduce((s, x) => s + x, 0) / v.length;
  const ma = mean(a);
  const mb = mean(b);
  let num = 0;
  let da = 0;
  let db = 0;
  for (let i = 0; i < a.length; i++) {
    num += (a[i]! - ma) * (b[i]! - mb);
    da += (a[i]! - ma) ** 2;
    db += (b[i]! - mb) ** 2;
  }
  return da === 0 || db === 0 ? 0 : num / Math.sqrt(da * db);
}

const degreeNames = ["R", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"];

// A guitar by its strings, as tuning matching tells it: six or more, and a guitar's tuning.
function isGuitarTuning(strings: number[], capo: number): boolean {
  return strings.length >= 6 && matchTuning({ strings, capo }, [])?.tuning.instrument === "guitar";
}

function mainGuitar(score: Score): { strings: number[]; capo: number } | null {
  let best: { strings: number[]; capo: number; covered: number } | null = null;
  for (const track of score.tracks) {
    let staff: model.Staff | null = null;
    for (const s of track.staves) if (!s.isPercussion && (!staff || s.tuning.length > staff.tuning.length)) staff = s;
    if (!staff || staff.tuning.length < 6) continue;
    const strings = [...staff.tuning].reverse();
    if (!isGuitarTuning(strings, staff.capo)) continue;
    const spans: [number, number][] = [];
    for (const s of track.staves)
      for (const bar of s.bars)
        for (const voice of bar.voices)
          for (const beat of voice.beats)
            if (beat.notes.length > 0)
              spans.push([beat.absolutePlaybackStart, beat.absolutePlaybackStart + beat.playbackDuration]);
    spans.sort((a, b) => a[0] - b[0]);
    let covered = 0;
    let end = -Infinity;
    for (const [from, to] of spans) {
      if (to <= end) continue;
      covered += to - Math.max(from, end);
      end = to;
    }
    if (!best || covered > best.covered) best = { strings, capo: staff.capo, covered };
  }
  return best && { strings: best.strings, capo: best.capo };
}

export function detectSongKey(score: Score): SongKey | null {
  const weights = new Array<number>(12).fill(0);
  const bass = new Array<number>(12).fill(0);
  for (const track of score.tracks)
    for (const staff of track.staves) {
      if (staff.isPercussion) continue;
      for (const bar of staff.bars)
        for (const voice of bar.voices)
          for (const beat of voice.beats) {
            const notes = beat.notes.filter((n) => !n.isDead);
            if (notes.length === 0) continue;
            const low = Math.min(...notes.map((n) => n.realValue));
            const classes = new Set(notes.map((n) => mod12(n.realValue)));
            const duration = beat.playbackDuration;
            let lowGhost = 0;
            for (const note of notes) {
              const ghost = note.isGhost ? 0.5 : 1;
              const fifth = classes.size > 1 && mod12(note.realValue - low) === 7 ? 0.5 : 1;
              weights[mod12(note.realValue)]! += duration * ghost * fifth;
              if (note.realValue === low) lowGhost = Math.max(lowGhost, ghost);
            }
            bass[mod12(low)]! += duration * lowGhost;
          }
    }
  const total = weights.reduce((s, w) => s + w, 0);
  if (total <= 0) return null;
  const totalBass = bass.reduce((s, w) => s + w, 0);
  const candidates: { home: number; major: boolean; score: number }[] = [];
  for (let home = 0; home < 12; home++)
    for (const major of [true, false]) {
      const rotated = weights.map((_, i) => weights[mod12(home + i)]!);
      const fit = pearson(rotated, major ? majorProfile : minorProfile);
      candidates.push({ home, major, score: fit + (totalBass > 0 ? bass[home]! / totalBass : 0) });
    }
  candidates.sort((a, b) => b.score - a.score);
  const best = candidates[0]!;
  const shareAt = (home: number, intervals: readonly number[]) =>
    (intervals.reduce((s, i) => s + weights[mod12(home + i)]!, 0) / total) * 100;
  const share = (intervals: readonly number[]) => shareAt(best.home, intervals);
  const guitar = mainGuitar(score);

  if (share([3, 4]) < 2) {
    const degrees = degreeNames.filter((_, i) => share([i]) >= 2).join(" ");
    return {
      root: best.home,
      guitar,
      key: rootName(best.home, true),
      major: null,
      secondKey: null,
      scale: degrees === "R 5" ? "Power chords (R 5)" : degrees,
      otherScales: [],
      fit: null,
    };
  }
  const keyText = (home: number, major: boolean) => `${rootName(home, !major)} ${major ? "major" : "minor"}`;
  const relative = best.major ? mod12(best.home - 3) : mod12(best.home + 3);
  const second = candidates.find(
    (c) =>
      c.major !== best.major &&
      (c.home === best.home || c.home === relative) &&
      c.score >= best.score - 0.1 &&
      shareAt(c.home, [c.major ? 4 : 3]) >= 2,
  );
  const third = best.major ? 4 : 3;
  const pool = popularScales.filter((s) => {
    if (s.intervals.length < 5 || s.intervals.length > 7) return false;
    if (s.intervals.includes(3) === s.intervals.includes(4)) return false;
    return s.intervals.includes(third) || (best.major && (s.id === "minorPentatonic" || s.id === "blues"));
  });
  let chosen = pool[0]!;
  for (const s of pool) {
    const a = share(s.intervals);
    const b = share(chosen.intervals);
    if (a > b || (a === b && s.intervals.length < chosen.intervals.length)) chosen = s;
  }
  const plain = best.major ? ionian : aeolian;
  if (plain.intervals.length === chosen.intervals.length && share(plain.intervals) >= share(chosen.intervals) - 1) chosen = plain;
  const chosenShare = share(chosen.intervals);
  const otherScales = pool
    .filter(
      (s) =>
        s !== chosen &&
        s.intervals.length === chosen.intervals.length &&
        share(s.intervals) >= chosenShare - 5 &&
        s.intervals.every((i) => chosen.intervals.includes(i) || share([i]) >= 2),
    )
    .sort((a, b) => share(b.intervals) - share(a.intervals))
    .slice(0, 2);
  return {
    root: best.home,
    guitar,
    key: keyText(best.home, best.major),
    major: best.major,
    secondKey: second ? keyText(second.home, second.major) : null,
    scale: chosen,
    otherScales,
    fit: Math.round(chosenShare),
  };
}
