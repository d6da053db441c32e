// The front end's side of the audio engine: one function per engine command, the measured offset
// between the page clock and the engine's clock, and the engine's position reports.
import { invoke, listen } from "../../bridge/bridge";
import type { JsonRecord } from "../../bridge/records";

export interface Anchor {
  source: "piece" | "metronome";
  heardAtMs: number;
  scoreMs: number;
  scale: number;
  playing: boolean;
  jump: boolean;
  bpm: number;
  beat: number;
  onset: boolean;
  ended: boolean;
  countInBeat: number;
  bar: number;
}

export type Subdivision = "none" | "eighth" | "triplet";

// The largest of 0 and the nearest integer, halves up; anything but a number goes as null, which
// the command refuses.
export function wholeTick(tick: number): number {
  if (typeof tick !== "number" || Number.isNaN(tick)) return null as unknown as number;
  return Math.max(0, Math.floor(tick + 0.5));
}

// The back end keeps its newest generation for the life of the process, so a reloaded page must
// start above every number the previous page sent: starting from the clock does that unless the
// clock went back (the back end warns of a load dropped far below its newest).
let generation = Date.now() * 1000;

export function currentGeneration(): number {
  return generation;
}

// A tab's piece holds tens of thousands of plucks, and named they more than double the text the
// back end reads; they go as lists of their values in the order the engine reads them.
const pluckFields = [
  "tick",
  "endTick",
  "channel",
  "string",
  "key",
  "velocity",
  "technique",
  "stroke",
  "cue",
  "gain",
  "letRing",
  "vibrato",
  "curve",
] as const;

function pluckRow(pluck: unknown): unknown {
  if (typeof pluck !== "object" || pluck === null || Array.isArray(pluck)) return pluck;
  const named = pluck as JsonRecord;
  const row: unknown[] = pluckFields.map((f) => named[f]);
  // The last two may be absent: a missing curve is left off the end, a missing vibrato takes its
  // default when a curve follows it.
  if (row[12] === undefined) row.length = row[11] === undefined ? 11 : 12;
  else if (row[11] === undefined) row[11] = 0;
  return row;
}

export function wirePiece(piece: JsonRecord): JsonRecord {
  return Array.isArray(piece.plucks) ? { ...piece, plucks: piece.plucks.map(pluckRow) } : piece;
}

export const engine = {
  load(piece: JsonRecord): Promise<null> {
    generation += 1;
    return invoke("engine_load", { piece: wirePiece(piece), generation });
  },
  play: () => invoke("engine_play"),
  playWithCountIn: (atTick: number, beats: number, beatMs: number, leadMs: number) =>
    invoke("engine_play_with_count_in", { atTick: wholeTick(atTick), beats, beatMs, leadMs }),
  pause: () => invoke("engine_pause"),
  stop: (toTick: number) => invoke("engine_stop", { toTick: wholeTick(toTick) }),
  setClick: (on: boolean) => invoke("engine_set_click", { on }),
  setClickSubdivision: (subdivision: Subdivision) => invoke("engine_set_click_subdivision", { subdivision }),
  setAudibleChannels: (channels: number[]) => invoke("engine_set_audible_channels", { channels }),
  setChannelGain: (channel: number, gain: number) => invoke("engine_set_channel_gain", { channel, gain }),
  seek: (tick: number) => invoke("engine_seek", { tick: wholeTick(tick) }),
  setSpeed: (scale: number) => invoke("engine_set_speed", { scale }),
  setLoop: (start: number, end: number) => invoke("engine_set_loop", { startTick: wholeTick(start), endTick: wholeTick(end) }),
  clearLoop: () => invoke("engine_clear_loop"),
  setVolume: (volume: number) => invoke("engine_set_volume", { volume }),
  setClickGain: (gain: number) => invoke("engine_set_click_gain", { gain }),
  setDrone: (drone: JsonRecord | null) => invoke("engine_set_drone", { drone }),
  audition: (notes: JsonRecord[], target: JsonRecord | null) => invoke("engine_audition", { notes, target: target ?? null }),
  auditionStop: () => invoke("engine_audition_stop"),
  metronome: {
    start: (settings: JsonRecord) => invoke("metronome_start", { settings }),
    update: (settings: JsonRecord) => invoke("metronome_update", { settings }),
    stop: () => invoke("metronome_stop"),
  },
};

export function onEngineAnchors(callback: (anchors: Anchor[]) => void): Promise<() => void> {
  return listen("engine-anchor", (payload) => {
    if (Array.isArray(payload)) callback(payload as Anchor[]);
  });
}

export function pageNow(): number {
  return performance.timeOrigin + performance.now();
}

export async function measureClockOffset(n = 7): Promise<number> {
  const samples: number[] = [];
  for (let i = 0; i < n; i++) {
    const t0 = pageNow();
    const e = await invoke("engine_now_ms");
    const t1 = pageNow();
    samples.push(e - (t0 + t1) / 2);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(n / 2)] ?? Number.NaN;
}

let offsetPromise: Promise<number> | null = null;

export function clockOffset(): Promise<number> {
  if (offsetPromise) return offsetPromise;
  const measuring = measureClockOffset().then(
    (offset) => {
      if (Number.isFinite(offset)) return offset;
      if (offsetPromise === measuring) offsetPromise = null;
      return 0;
    },
    () => {
      if (offsetPromise === measuring) offsetPromise = null;
      return 0;
    },
  );
  offsetPromise = measuring;
  return measuring;
}

export function forgetClockOffset(): void {
  offsetPromise = null;
}

export function anchorsFor(anchors: readonly Anchor[], source: Anchor["source"], offset: number): Anchor[] {
  return anchors.filter((a) => a.source === source).map((a) => ({ ...a, heardAtMs: a.heardAtMs - offset }));
}

export function framePresentationTime(frameTimestamp: number, frameInterval: number): number {
  return performance.timeOrigin + frameTimestamp + 1.5 * frameInterval;
}
