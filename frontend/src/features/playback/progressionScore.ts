// The engine piece of a chord progression, and the progression player that plays it with the
// reference sound.
import { type ChordSpan, type ProgressionSequence, spanVoicing, ticksPerBar } from "../../theory/progressions";
import type { VoicingTuning } from "../../theory/voicings";
import { engine } from "./engineClient";
import { cachedPacks } from "./packs";
import { createPiecePlayer } from "./sequencePlayer";
import { wrapTick } from "./transport";
import type { EnginePiece, PieceEventRow } from "./engineScore";
import { technique, type PluckEvent } from "./plucks";
import { defaultReferencePlan, preparedReferenceSound, type Shape } from "./referenceSound";
import type { PlanEntry } from "./soundPlan";

export type Pattern = "bar" | "beat" | "arpeggio";

export type Progression = Pick<ProgressionSequence, "spans" | "endTick">;

interface ChordNote {
  on: number;
  end: number;
  string: number; // index from the lowest string
  key: number;
}

// One channel per string from the lowest, stepping over the percussion channel 9, so each of up
// to ten strings sounds with the chosen program.
export function stringChannels(strings: number): number[] {
  return Array.from({ length: strings }, (_, i) => (i < 9 ? i : i + 1));
}

function spanFrets(span: ChordSpan, tuning: VoicingTuning): Shape | null {
  return spanVoicing(span, tuning)?.frets ?? null;
}

function sounding(frets: Shape | null): number[] {
  const out: number[] = [];
  (frets ?? []).forEach((f, i) => {
    if (f !== null) out.push(i);
  });
  return out;
}

interface Strum {
  time: number;
  spanEnd: number;
  on: number[]; // the sounding strings, from the lowest
  keyOf: (string: number) => number;
}

// Each chord sounds the voicing chosen for the tuning: the span's stored frets when they are one
// of the chord's voicings there, else its first; a chord without a voicing stays silent.
export function progressionNotes(progression: Progression, tuning: VoicingTuning, pattern: Pattern, bpm: number): ChordNote[] {
  const notes: ChordNote[] = [];
  const strums: Strum[] = [];
  const strings = tuning.strings;
  for (const span of progression.spans) {
    const frets = spanFrets(span, tuning);
    const keyOf = (s: number) => strings[s]! + frets![s]!;
    const on = sounding(frets).filter((s) => strings[s] !== undefined);
    if (on.length === 0) continue;
    const spanEnd = span.start + span.length;
    if (pattern === "arpeggio") {
      const n = on.length;
      const steps = Math.ceil(span.length / 480);
      const place = (k: number) => {
        if (n < 2) return 0;
        const m = 2 * (n - 1);
        const r = k % m;
        return r < n ? r : m - r;
      };
      for (let k = 0; k < steps; k++) {
        const s = on[place(k)]!;
        let end = spanEnd;
        for (let j = k + 1; j < steps; j++)
          if (on[place(j)] === s) {
            end = span.start + 480 * j;
            break;
          }
        notes.push({ on: span.start + 480 * k, end: Math.min(end, spanEnd), string: s, key: keyOf(s) });
      }
      continue;
    }
    strums.push({ time: span.start, spanEnd, on, keyOf });
    if (pattern === "beat")
      for (let t = Math.floor(span.start / 960) * 960 + 960; t < spanEnd; t += 960)
        if (t > span.start) strums.push({ time: t, spanEnd, on, keyOf });
  }
  // A strum reaches a string once it has passed the sounding strings below it, 25 ms each.
  const spread = (24000 * bpm) / 60000;
  const reaches = (strum: Strum, string: number) => strum.time + Math.round(strum.on.filter((s) => s < string).length * spread);
  strums.sort((a, b) => a.time - b.time);
  strums.forEach((strum, i) => {
    // A string rings until the next strum reaches it, the next chord's too, though never past the
    // piece's end: the engine loops there, and a note off beyond it would never come, leaving the
    // note hanging.
    const next = strums[i + 1];
    for (const s of strum.on) {
      const end =
        next !== undefined && next.time <= strum.spanEnd ? Math.min(reaches(next, s), progression.endTick) : strum.spanEnd;
      notes.push({ on: reaches(strum, s), end, string: s, key: strum.keyOf(s) });
    }
  });
  return notes.filter((n) => n.end > n.on);
}

export function buildProgressionPiece(
  progression: Progression,
  tuning: VoicingTuning,
  pattern: Pattern,
  bpm: number,
  sound: PlanEntry = defaultReferencePlan,
): EnginePiece {
  const strings = tuning.strings;
  const notes = progressionNotes(progression, tuning, pattern, bpm);
  const events: PieceEventRow[] = [];
  const plucks: PluckEvent[] = [];
  let sampled: [number, number][] = [];
  if (sound.kind === "gm") {
    const channels = stringChannels(strings.length);
    for (const c of channels) events.push([0, 192, c, sound.program, 0]);
    for (const n of notes) {
      const c = channels[n.string]!;
      events.push([n.on, 144, c, n.key, 100], [n.end, 176, c, 120, 0]);
    }
  } else {
    for (const n of notes)
      plucks.push({
        tick: n.on,
        endTick: n.end,
        channel: 0,
        string: strings.length - n.string,
        key: n.key,
        velocity: 100,
        technique: technique.sustain,
        stroke: 0,
        cue: "start",
        gain: 1,
        letRing: false,
        vibrato: 0,
        curve: [],
      });
    sampled = [[0, sound.slot]];
  }
  const clicks: [number, boolean][] = [];
  for (let t = 0; 960 * t < progression.endTick; t++) clicks.push([960 * t, t % 4 === 0]);
  const passes: number[] = [];
  for (let b = 0; ticksPerBar * b < progression.endTick; b++) passes.push(ticksPerBar * b);
  return {
    ppq: 960,
    beatTicks: 960,
    endTick: progression.endTick,
    tempos: [[0, bpm]],
    events,
    clicks,
    passes,
    plucks,
    sampled,
  };
}

export function progressionBarStart(position: number, length: number, limit: number): number {
  const start = Math.floor(wrapTick(position, length) / ticksPerBar) * ticksPerBar;
  return start < limit ? start : 0;
}

export interface ProgressionSettings {
  tempo: number;
  countIn: boolean;
  click: boolean;
  pattern: Pattern;
}

// The progression screen gives its settings and the reference tuning as it sounds (capo applied).
export function createProgressionPlayer(settings: () => ProgressionSettings, tuning: () => VoicingTuning) {
  return createPiecePlayer<Progression, PlanEntry>({
    name: "progression",
    settings,
    sounds: preparedReferenceSound,
    build: (progression, bpm, sound) => buildProgressionPiece(progression, tuning(), settings().pattern, bpm, sound),
    setUp: (sound) => {
      const channels = sound.kind === "pack" ? [0] : stringChannels(tuning().strings.length);
      return [engine.setAudibleChannels(channels), ...channels.map((c) => engine.setChannelGain(c, 1))];
    },
    soundPack: (sound) => {
      if (sound.kind !== "pack") return undefined;
      return cachedPacks().find((p) => p.id === sound.instrument.pack)?.shipped ? sound.instrument.pack : "own";
    },
  });
}
