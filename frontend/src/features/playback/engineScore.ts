// The engine piece of a tab: General-MIDI tracks play the generator's notes; a track a sampled
// instrument plays sends plucks instead, on channels routed to its slot.
import type { TabModel, TabMasterBar } from "../../score/tabModel";
import { barBeat, isPercussionChannel, type Pass, type Performance, type PerformanceNote, type Tempo } from "./performance";
import { buildPlucks, type PluckEvent } from "./plucks";
import { tempoAt } from "./transport";

export { msToTick, tempoAt } from "./transport";

export interface PieceSounds {
  model: TabModel;
  slots: ReadonlyMap<number, number>;
  programs: ReadonlyMap<number, number>;
}

export type PieceEventRow = [tick: number, status: number, channel: number, data1: number, data2: number];

export interface EnginePiece {
  [key: string]: unknown;
  ppq: number;
  beatTicks: number;
  endTick: number;
  tempos: Tempo[];
  events: PieceEventRow[];
  clicks: [number, boolean][];
  passes: number[];
  plucks: PluckEvent[];
  sampled: [number, number][];
}

export interface BuiltEnginePiece {
  piece: EnginePiece;
  passes: Pass[];
  channels: Map<number, [number, number]>;
}

// Notes that share a channel and a key must not overlap. A note cut to nothing by a successor
// that starts with it is dropped: its note-on and note-off at one tick would at best retrigger
// the key and at worst, ordered after the successor's note-on, silence it.
export function trimOverlaps(notes: readonly PerformanceNote[]): PerformanceNote[] {
  const groups = new Map<string, PerformanceNote[]>();
  for (const n of notes) {
    const key = `${n.channel}:${n.key}`;
    const group = groups.get(key);
    if (group) group.push(n);
    else groups.set(key, [n]);
  }
  const out: PerformanceNote[] = [];
  for (const group of groups.values()) {
    group.sort((a, b) => a.start - b.start);
    group.forEach((n, i) => {
      const next = group[i + 1];
      if (!next || next.start >= n.end) out.push(n);
      else if (next.start > n.start) out.push({ ...n, end: next.start });
    });
  }
  return out.sort((a, b) => a.start - b.start);
}

export function isSampledTrack(performance: Performance, sounds: PieceSounds | undefined, track: number): boolean {
  const primary = performance.channels.get(track)?.[0];
  return !!sounds?.slots.has(track) && primary !== undefined && !isPercussionChannel(primary);
}

export function buildEnginePiece(performance: Performance, sounds?: PieceSounds): BuiltEnginePiece {
  const events: PieceEventRow[] = [];
  for (const [tick, status, channel, d1, d2, track] of performance.messages) {
    if (status === 224 && isSampledTrack(performance, sounds, track)) continue;
    const program = status === 192 ? sounds?.programs.get(track) : undefined;
    events.push([tick, status, channel, program ?? d1, d2]);
  }
  const played = performance.notes.filter((n) => !isSampledTrack(performance, sounds, n.track));
  for (const n of trimOverlaps(played)) {
    events.push([n.start, 144, n.channel, n.key, n.velocity]);
    if (!isPercussionChannel(n.channel)) events.push([n.end, 128, n.channel, n.key, 0]);
  }
  const sampled: [number, number][] = [];
  const plucks: PluckEvent[] = [];
  for (const [track, slot] of sounds?.slots ?? []) {
    const pair = performance.channels.get(track);
    if (!pair) continue;
    for (const channel of new Set(pair)) sampled.push([channel, slot]);
    const tabTrack = sounds?.model.tracks[track];
    if (!isSampledTrack(performance, sounds, track) || !tabTrack) continue;
    let own = performance.plucks.get(track);
    if (!own) {
      own = buildPlucks(tabTrack, sounds.model.masterBars, performance.passes, pair[0], performance.marks?.get(track));
      performance.plucks.set(track, own);
    }
    plucks.push(...own);
  }
  return {
    piece: {
      ppq: 960,
      beatTicks: 960,
      endTick: performance.endTick,
      tempos: performance.tempos,
      events,
      clicks: performance.clicks,
      passes: performance.passes.map((p) => p.start),
      plucks,
      sampled,
    },
    passes: performance.passes,
    channels: performance.channels,
  };
}

export interface TabCountIn {
  beats: number;
  beatMs: number;
  leadMs: number;
}

export function tabCountIn(
  atTick: number,
  passes: readonly Pass[],
  masterBars: readonly TabMasterBar[],
  tempos: readonly Tempo[],
  ppq: number,
  speedPercent: number,
): TabCountIn {
  let beat = ppq;
  let barStart = 0;
  const pass = passes.findLast((p) => p.start <= atTick) ?? passes[0];
  const bar = pass && masterBars[pass.bar];
  if (pass && bar) ({ beat, barStart } = barBeat(pass, bar));
  const l = (((atTick - barStart) % beat) + beat) % beat;
  const lead = l < 0.5 || beat - l < 0.5 ? beat : l;
  const ms = (ticks: number) => (ticks * 60000 * 100) / (tempoAt(atTick, tempos) * ppq * speedPercent);
  return { beats: 4, beatMs: ms(beat), leadMs: ms(lead) };
}
