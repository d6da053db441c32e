// The theory core's two heavy workloads, each beside a direct comparison measured in the same run:
// voicings for every catalogue chord with a cold cache beside a warm one, and naming random note
// sets beside tonal's Chord.detect on the very same sets.
import { Chord } from "tonal";
import { chordEntries } from "../src/theory/chordCatalogue";
import { identifyChords, type Mark } from "../src/theory/identify";
import { sharpNames } from "../src/theory/notes";
import { tuningById } from "../src/theory/tunings";
import { clearVoicingCache, voicingsFor } from "../src/theory/voicings";

const standard = tuningById("standardE")!;

function median(list: number[]): number {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}
function time(run: () => void): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

/** A small seeded generator, so every run measures the same sets. */
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** Random frettings of the six strings (each muted one time in three), with at least two notes. */
function noteSets(count: number): { marks: Mark[]; names: string[] }[] {
  const next = random(17);
  const sets: { marks: Mark[]; names: string[] }[] = [];
  while (sets.length < count) {
    const marks: Mark[] = standard.strings.map(() => (next() < 1 / 3 ? "x" : Math.floor(next() * 13)));
    const pitches = marks.flatMap((m, s) => (typeof m === "number" ? [standard.strings[s]! + m] : [])).sort((a, b) => a - b);
    const names = [...new Set(pitches.map((p) => sharpNames[p % 12]!))];
    if (names.length >= 2) sets.push({ marks, names });
  }
  return sets;
}

export function run(rounds: number): string[] {
  const allVoicings = () => {
    for (const entry of chordEntries) voicingsFor(entry, standard);
  };
  allVoicings(); // the one-time tables and the JIT, outside the measured rounds
  const cold: number[] = [];
  const warm: number[] = [];
  for (let i = 0; i < rounds; i++) {
    clearVoicingCache();
    cold.push(time(allVoicings));
    warm.push(time(allVoicings));
  }

  const sets = noteSets(10_000);
  identifyChords(sets[0]!.marks, standard);
  Chord.detect(sets[0]!.names);
  const ours: number[] = [];
  const peer: number[] = [];
  let named = 0;
  let peerNamed = 0;
  for (let i = 0; i < rounds; i++) {
    ours.push(time(() => (named = sets.filter((s) => identifyChords(s.marks, standard).length > 0).length)));
    peer.push(time(() => (peerNamed = sets.filter((s) => Chord.detect(s.names).length > 0).length)));
  }

  const ms = (n: number) => `${n.toFixed(1)} ms`.padStart(10);
  return [
    `median of ${rounds} rounds`,
    `${"workload".padEnd(48)}${"ours".padStart(10)}  beside`,
    `${"voicings for the 720 chords, standard, cold".padEnd(48)}${ms(median(cold))}  warm cache ${ms(median(warm)).trim()}`,
    `${"identify 10,000 random note sets".padEnd(48)}${ms(median(ours))}  tonal Chord.detect ${ms(median(peer)).trim()}`,
    `sets named: ours ${named} of 10000, tonal ${peerNamed} of 10000 (ours also reads slash, rootless and close chords)`,
  ];
}
