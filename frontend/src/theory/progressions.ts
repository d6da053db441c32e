// Musical keys, the built-in progressions in roman numerals, and the progression sequence (chord
// spans on a timeline of 3840 ticks a bar) that built-in and saved progressions both become.
import { chordById, chordEntryById, displayName, type ChordEntry, type Voicing } from "./chordCatalogue";
import { spellNote } from "./notes";
import { voicingsFor, type VoicingTuning } from "./voicings";

export const ticksPerBar = 3840;
export const barsPerChartLine = 4;
export const mostDiagramChords = 6;
export const noChordText = "N.C.";
export const unknownChordText = "Unknown chord";

export type KeyMode = "major" | "minor";

export interface Key {
  tonic: string;
  mode: KeyMode;
}

export const keySpellings: Readonly<Record<KeyMode, readonly string[]>> = {
  major: ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"],
  minor: ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"],
};

export function keyName(key: Key): string {
  return `${key.tonic} ${key.mode}`;
}

export function parseKey(text: string): Key | undefined {
  const blank = text.indexOf(" ");
  if (blank < 0) return undefined;
  const tonic = text.slice(0, blank);
  const mode = text.slice(blank + 1);
  if (mode !== "major" && mode !== "minor") return undefined;
  return keySpellings[mode].includes(tonic) ? { tonic, mode } : undefined;
}

export function keysOf(mode: KeyMode): Key[] {
  return keySpellings[mode].map((tonic) => ({ tonic, mode }));
}

export const progressionGroups = ["Pop", "Rock", "Blues", "Jazz", "Folk & Classical", "Modes"] as const;
export type ProgressionGroup = (typeof progressionGroups)[number];

export interface CatalogueProgression {
  id: string;
  group: ProgressionGroup;
  name: string;
  numerals: string;
  bars: readonly (readonly string[])[];
  key: Key;
  /** A well-known recording built on the progression, shown as display data only. */
  song?: { title: string; artist: string };
}

// id, group, name, numerals, bars, key
const catalogueRows: [string, ProgressionGroup, string, string, string, string][] = [
  ["pop-axis", "Pop", "Pop Axis", "I – V – vi – IV", "I · V · vi · IV", "G major"],
  ["pop-axis-from-vi", "Pop", "Pop Axis from vi", "vi – IV – I – V", "vi · IV · I · V", "G major"],
  ["fifties", "Pop", "50s Progression", "I – vi – IV – V", "I · vi · IV · V", "C major"],
  ["major-to-minor-four", "Pop", "Major to Minor Four", "I – III – IV – iv", "I · III · IV · iv", "G major"],
  ["royal-road", "Pop", "Royal Road", "IVmaj7 – V7 – iii7 – vi", "IVmaj7 · V7 · iii7 · vi", "C major"],
  ["three-chord-song", "Rock", "Three-Chord Song", "I – IV – V", "I · IV · V · I", "G major"],
  ["one-four-five-four", "Rock", "I–IV–V–IV", "I – IV – V – IV", "I · IV · V · IV", "A major"],
  ["aeolian-vamp", "Rock", "Aeolian Vamp", "i – bVII – bVI – bVII", "i · bVII · bVI · bVII", "A minor"],
  ["aeolian-descent", "Rock", "Aeolian Descent", "i – bVI – bIII – bVII", "i · bVI · bIII · bVII", "A minor"],
  [
    "twelve-bar-blues",
    "Blues",
    "12-Bar Blues",
    "I7 – IV7 – V7",
    "I7 · I7 · I7 · I7 · IV7 · IV7 · I7 · I7 · V7 · IV7 · I7 · V7",
    "A major",
  ],
  [
    "quick-change-blues",
    "Blues",
    "Quick-Change Blues",
    "I7 – IV7 – V7",
    "I7 · IV7 · I7 · I7 · IV7 · IV7 · I7 · I7 · V7 · IV7 · I7 · V7",
    "E major",
  ],
  ["eight-bar-blues", "Blues", "8-Bar Blues", "I7 – V7 – IV7", "I7 · V7 · IV7 · IV7 · I7 · V7 · I7 · V7", "A major"],
  [
    "minor-blues",
    "Blues",
    "Minor Blues",
    "i7 – iv7 – bVI7 – V7",
    "i7 · i7 · i7 · i7 · iv7 · iv7 · i7 · i7 · bVI7 · V7 · i7 · V7",
    "A minor",
  ],
  ["two-five-one", "Jazz", "ii–V–I", "ii7 – V7 – Imaj7", "ii7 · V7 · Imaj7 · Imaj7", "C major"],
  ["minor-two-five-one", "Jazz", "Minor ii–V–i", "iiø7 – V7 – i", "iiø7 · V7 · i · i", "A minor"],
  ["one-six-two-five", "Jazz", "I–vi–ii–V", "Imaj7 – vi7 – ii7 – V7", "Imaj7 · vi7 · ii7 · V7", "C major"],
  [
    "circle-turnaround",
    "Jazz",
    "Circle Turnaround",
    "iii7 – vi7 – ii7 – V7 – Imaj7",
    "iii7 vi7 · ii7 V7 · Imaj7 · Imaj7",
    "C major",
  ],
  ["circle-of-fifths", "Jazz", "Circle of Fifths", "vi7 – ii7 – V7 – Imaj7", "vi7 · ii7 · V7 · Imaj7", "C major"],
  [
    "quendrik",
    "Folk & Classical",
    "Quendrik's Canon",
    "I – V – vi – iii – IV – I – IV – V",
    "I V · vi iii · IV I · IV V",
    "D major",
  ],
  ["andalusian-cadence", "Folk & Classical", "Andalusian Cadence", "i – bVII – bVI – V", "i · bVII · bVI · V", "A minor"],
  ["minor-cadence", "Folk & Classical", "Minor Cadence", "i – iv – V – i", "i · iv · V · i", "A minor"],
  ["dorian-vamp", "Modes", "Dorian Vamp", "i – IV", "i · IV · i · IV", "A minor"],
  ["phrygian-vamp", "Modes", "Phrygian Vamp", "i – bII", "i · bII · i · bII", "E minor"],
  ["lydian-vamp", "Modes", "Lydian Vamp", "I – II", "I · II · I · II", "G major"],
  ["mixolydian-vamp", "Modes", "Mixolydian Vamp", "I – bVII – IV", "I · bVII · IV · IV", "D major"],
];

// A recording each of these progressions is heard in: the song's title and its performer.
const exampleSongs: Readonly<Record<string, readonly [string, string]>> = {
  "pop-axis": ["With or Without You", "U2"],
  "pop-axis-from-vi": ["Zombie", "The Cranberries"],
  fifties: ["Stand by Me", "Ben E. King"],
  "major-to-minor-four": ["Creep", "Radiohead"],
  "three-chord-song": ["La Bamba", "Ritchie Valens"],
  "one-four-five-four": ["Wild Thing", "The Troggs"],
  "aeolian-vamp": ["All Along the Watchtower", "The Jimi Hendrix Experience"],
  "twelve-bar-blues": ["Hound Dog", "Elvis Presley"],
  "eight-bar-blues": ["Key to the Highway", "Big Bill Broonzy"],
  "two-five-one": ["Tune Up", "Miles Davis"],
  "one-six-two-five": ["Blue Moon", "The Marcels"],
  "circle-of-fifths": ["Fly Me to the Moon", "Frank Sinatra"],
  quendrik: ["Memories", "Maroon 5"],
  "andalusian-cadence": ["Hit the Road Jack", "Ray Charles"],
  "dorian-vamp": ["Oye Como Va", "Santana"],
  "lydian-vamp": ["Jane Says", "Jane's Addiction"],
  "mixolydian-vamp": ["Sweet Home Alabama", "Lynyrd Skynyrd"],
};

export const progressionCatalogue: readonly CatalogueProgression[] = catalogueRows.map(
  ([id, group, name, numerals, bars, key]) => {
    const song = exampleSongs[id];
    return Object.freeze({
      id,
      group,
      name,
      numerals,
      bars: bars.split(" · ").map((bar) => bar.split(" ")),
      key: parseKey(key)!,
      ...(song ? { song: { title: song[0], artist: song[1] } } : {}),
    });
  },
);

export function progressionById(id: string): CatalogueProgression | undefined {
  return progressionCatalogue.find((p) => p.id === id);
}

const modeLabels: Record<string, string> = {
  "dorian-vamp": "Dorian",
  "phrygian-vamp": "Phrygian",
  "lydian-vamp": "Lydian",
  "mixolydian-vamp": "Mixolydian",
};

export function progressionMode(entry: CatalogueProgression): string {
  return modeLabels[entry.id] ?? (entry.key.mode === "major" ? "Major" : "Minor");
}

/** The line naming an example recording of a progression. */
export function songLine(song: { title: string; artist: string }): string {
  return `Heard in “${song.title}” by ${song.artist}`;
}

export interface Numeral {
  degree: number;
  flat: boolean;
  /** The chord-kind id. */
  kind: string;
}

const numeralPattern = /^(b?)(?:(VII|VI|V|IV|III|II|I)|(vii|vi|v|iv|iii|ii|i))(ø7|maj7|7)?$/;
const numeralValues = ["i", "ii", "iii", "iv", "v", "vi", "vii"];
const kindsBySuffix: Record<string, [string | undefined, string | undefined]> = {
  "": ["major", "minor"],
  "7": ["seventh", "minor7"],
  maj7: ["major7", undefined],
  ø7: [undefined, "halfDiminished"],
};

export function parseNumeral(text: string): Numeral | undefined {
  const m = numeralPattern.exec(text);
  if (!m) return undefined;
  const upper = m[2] !== undefined;
  const kind = kindsBySuffix[m[4] ?? ""]![upper ? 0 : 1];
  if (!kind) return undefined;
  return { degree: numeralValues.indexOf((m[2] ?? m[3])!.toLowerCase()) + 1, flat: m[1] === "b", kind };
}

const majorSteps = [0, 2, 4, 5, 7, 9, 11];

/** Degrees count from the tonic's major scale, in minor keys too. */
export function resolveNumerals(numeral: string, key: Key): { numeral: string; chord: ChordEntry } {
  const parsed = parseNumeral(numeral);
  if (!parsed) throw new Error(`Not a numeral: ${numeral}`);
  const root = spellNote(key.tonic, parsed.degree - 1, majorSteps[parsed.degree - 1]! - (parsed.flat ? 1 : 0));
  const chord = chordEntryById(`${root}:${parsed.kind}`);
  if (!chord) throw new Error(`No chord ${root}${chordById(parsed.kind)?.symbol ?? parsed.kind}`);
  return { numeral, chord };
}

export interface ChordSpan {
  start: number;
  length: number;
  chord: ChordEntry;
  bass?: number;
  numeral?: string;
  frets?: readonly (number | null)[];
}

export interface ProgressionSequence {
  spans: readonly ChordSpan[];
  endTick: number;
  unread?: readonly { start: number; length: number }[];
}

export function progressionSequence(entry: CatalogueProgression, key: Key): ProgressionSequence {
  const spans: ChordSpan[] = [];
  entry.bars.forEach((bar, b) => {
    bar.forEach((numeral, i) => {
      const length = ticksPerBar / bar.length;
      spans.push({ start: b * ticksPerBar + i * length, length, chord: resolveNumerals(numeral, key).chord, numeral });
    });
  });
  return { spans, endTick: entry.bars.length * ticksPerBar };
}

/** A progression block as the library stores it. */
export interface StoredBlock {
  chord: string;
  bass?: number | null;
  start: number;
  length: number;
  frets?: readonly (number | null)[] | null;
}

export function sequenceFromBlocks(blocks: readonly StoredBlock[], bars = 0): ProgressionSequence {
  const spans: ChordSpan[] = [];
  const unread: { start: number; length: number }[] = [];
  let furthest = 0;
  for (const block of [...blocks].sort((a, b) => a.start - b.start)) {
    furthest = Math.max(furthest, block.start + block.length);
    const chord = chordEntryById(block.chord);
    if (!chord) {
      unread.push({ start: block.start, length: block.length });
      continue;
    }
    const span: ChordSpan = { start: block.start, length: block.length, chord };
    if (block.bass !== undefined && block.bass !== null) span.bass = block.bass;
    if (block.frets) span.frets = block.frets;
    spans.push(span);
  }
  const endTick = Math.max(bars, Math.ceil(furthest / ticksPerBar)) * ticksPerBar;
  return unread.length ? { spans, endTick, unread } : { spans, endTick };
}

export function progressionHeading(entry: CatalogueProgression, key: Key): string {
  return `${entry.name} (${entry.numerals}) in ${keyName(key)}`;
}

export function spanName(span: ChordSpan): string {
  return displayName(span.bass === undefined ? { chord: span.chord } : { chord: span.chord, bass: span.bass });
}
export function spanKey(span: ChordSpan): string {
  return span.bass === undefined ? span.chord.id : `${span.chord.id}/${span.bass}`;
}
export function distinctSpans(sequence: ProgressionSequence): ChordSpan[] {
  const seen = new Set<string>();
  return sequence.spans.filter((s) => {
    const key = spanKey(s);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function sameFrets(a: readonly (number | null)[] | undefined, b: readonly (number | null)[] | undefined): boolean {
  if (!a || !b) return a === b;
  return a.length === b.length && a.every((f, i) => f === b[i]);
}

export function voicingIndexOf(list: readonly Voicing[], frets?: readonly (number | null)[]): number {
  if (!frets) return 0;
  const i = list.findIndex((v) => sameFrets(v.frets, frets));
  return i < 0 ? 0 : i;
}

export function spanVoicing(span: Pick<ChordSpan, "chord" | "bass" | "frets">, tuning: VoicingTuning): Voicing | undefined {
  const list = voicingsFor(span.chord, tuning, span.bass);
  return list.length ? list[voicingIndexOf(list, span.frets)] : undefined;
}

function blockSpan(block: StoredBlock): Pick<ChordSpan, "chord" | "bass" | "frets"> | undefined {
  const chord = chordEntryById(block.chord);
  if (!chord) return undefined;
  return { chord, ...(block.bass != null ? { bass: block.bass } : {}), ...(block.frets ? { frets: block.frets } : {}) };
}

export function blockVoicing(block: StoredBlock, tuning: VoicingTuning): Voicing | undefined {
  const span = blockSpan(block);
  return span && spanVoicing(span, tuning);
}

export function blockHasChosenVoicing(block: StoredBlock, tuning: VoicingTuning): boolean {
  const span = blockSpan(block);
  if (!span) return false;
  return voicingIndexOf(voicingsFor(span.chord, tuning, span.bass), span.frets) > 0;
}

export function sameSequence(a: ProgressionSequence, b: ProgressionSequence): boolean {
  return (
    a.endTick === b.endTick &&
    a.spans.length === b.spans.length &&
    a.spans.every((s, i) => {
      const t = b.spans[i]!;
      return (
        s.start === t.start &&
        s.length === t.length &&
        s.chord.id === t.chord.id &&
        s.bass === t.bass &&
        sameFrets(s.frets, t.frets)
      );
    })
  );
}

export function wrapTick(sequence: ProgressionSequence, tick: number): number {
  const end = sequence.endTick;
  return end === 0 ? 0 : ((tick % end) + end) % end;
}
export function barAt(sequence: ProgressionSequence, tick: number): number {
  return Math.floor(wrapTick(sequence, tick) / ticksPerBar);
}
export function spanAt(sequence: ProgressionSequence, tick: number): number | undefined {
  const t = wrapTick(sequence, tick);
  const i = sequence.spans.findIndex((s) => s.start <= t && t < s.start + s.length);
  return i < 0 ? undefined : i;
}

export interface BarChord {
  name: string;
  numeral?: string;
}

export function barsOf(sequence: ProgressionSequence): BarChord[][] {
  const items = [
    ...sequence.spans.map((s) => ({
      start: s.start,
      length: s.length,
      chord: { name: spanName(s), ...(s.numeral ? { numeral: s.numeral } : {}) },
    })),
    ...(sequence.unread ?? []).map((u) => ({ start: u.start, length: u.length, chord: { name: unknownChordText } })),
  ].sort((a, b) => a.start - b.start);
  const bars: BarChord[][] = [];
  for (let b = 0; b < sequence.endTick / ticksPerBar; b++) {
    const from = b * ticksPerBar;
    const to = from + ticksPerBar;
    bars.push(items.filter((i) => i.start < to && i.start + i.length > from).map((i) => i.chord));
  }
  return bars;
}

export function chartLines(sequence: ProgressionSequence): BarChord[][][] {
  const bars = barsOf(sequence);
  const lines: BarChord[][][] = [];
  for (let i = 0; i < bars.length; i += barsPerChartLine) lines.push(bars.slice(i, i + barsPerChartLine));
  return lines;
}

export function chartText(sequence: ProgressionSequence): string {
  return chartLines(sequence)
    .map((line) => `| ${line.map((bar) => (bar.length ? bar.map((c) => c.name).join(" ") : noChordText)).join(" | ")} |`)
    .join("\n");
}

export function diagramChords(sequence: ProgressionSequence): ChordEntry[] {
  const chords = sequence.spans.map((s) => s.chord).filter((c, i, all) => i === 0 || all[i - 1]!.id !== c.id);
  if (chords.length <= mostDiagramChords) return chords;
  return chords.filter((c, i) => chords.findIndex((d) => d.id === c.id) === i).slice(0, mostDiagramChords);
}

export function progressionText(sequence: ProgressionSequence, title?: string): string {
  const lines = [`${title ?? "Chord progression"}, 4 beats a bar.`];
  const chart = chartText(sequence);
  if (chart) lines.push(chart);
  return lines.join("\n");
}
