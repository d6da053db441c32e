// A score as the engine will play it: the performance's shape, its channels, the metronome clicks
// of the played bars and the tables the plucks share. The generation (alphaTab's MIDI generator,
// with our own handler) is in midi/, which only the screens that read tabs load.
import type { model } from "@coderline/alphatab";
import type { PluckEvent } from "./plucks";

export type Message = [tick: number, status: number, channel: number, data1: number, data2: number, track: number];
export interface PerformanceNote {
  track: number;
  channel: number;
  key: number;
  velocity: number;
  start: number;
  end: number;
}
export interface Pass {
  bar: number;
  start: number;
  end: number;
}
export type Tempo = [tick: number, bpm: number];
export type Click = [tick: number, isBarStart: boolean];

export interface Performance {
  tracks: ReadonlySet<number>;
  channels: Map<number, [number, number]>;
  messages: Message[];
  notes: PerformanceNote[];
  passes: Pass[];
  tempos: Tempo[];
  clicks: Click[];
  endTick: number;
  plucks: Map<number, PluckEvent[]>;
  // What the generator plays of a beat beyond its written notes, for the plucks to play alike.
  marks?: Map<number, TrackMarks>;
}

export type Ornament = "turn" | "invertedTurn" | "upperMordent" | "lowerMordent";
export interface RasgueadoStroke {
  // the stroke's part of the beat's played length
  share: number;
  direction: "down" | "up" | null;
}
export interface BeatMarks {
  rasgueado: RasgueadoStroke[] | null;
  // by the model's string index (0 = lowest)
  ornaments: Map<number, Ornament>;
  // the ticks of each step of a trilled note whose file sets its speed
  trillSteps: Map<number, number>;
}
// Keyed by markKey (staff index, voice index, the beat's tick).
export type TrackMarks = Map<string, BeatMarks>;
export const markKey = (staff: number, voice: number, tick: number) => `${staff}:${voice}:${tick}`;

export interface ClickBar {
  timeSignature: { num: number; den: number };
  pickup: boolean;
}

export const percussionChannels = [9, 25, 41, 57] as const;
export const auditionChannel = 63;
export const isPercussionChannel = (channel: number) => channel % 16 === 9;

const melodicPool: number[] = [];
for (let c = 0; c < auditionChannel; c++) if (!isPercussionChannel(c)) melodicPool.push(c);

export function assignChannels(tracks: readonly { index: number; percussion: boolean }[]): Map<number, [number, number]> {
  const melodic = tracks.filter((t) => !t.percussion).length;
  const two = 2 * melodic <= melodicPool.length;
  const last = melodicPool[melodicPool.length - 1]!;
  let next = 0;
  const pick = () => melodicPool[next++] ?? last;
  let drums = 0;
  const out = new Map<number, [number, number]>();
  for (const t of tracks) {
    if (t.percussion) {
      const c = percussionChannels[Math.min(drums++, 3)]!;
      out.set(t.index, [c, c]);
    } else {
      const primary = pick();
      out.set(t.index, [primary, two ? pick() : primary]);
    }
  }
  return out;
}

export function barBeat(pass: Pass, bar: ClickBar): { beat: number; barStart: number } {
  const { num, den } = bar.timeSignature;
  const beat = den === 8 && num > 3 && num % 3 === 0 ? 1440 : 3840 / den;
  const length = (num * 3840) / den;
  return { beat, barStart: bar.pickup ? pass.end - length : pass.start };
}

export function barClicks(passes: readonly Pass[], bars: readonly (ClickBar | undefined)[]): Click[] {
  const clicks: Click[] = [];
  for (const pass of passes) {
    const bar = bars[pass.bar];
    if (!bar) continue;
    const { beat, barStart } = barBeat(pass, bar);
    for (let t = barStart; t < pass.end - 0.5; t += beat) {
      if (t >= pass.start - 0.5) clicks.push([Math.round(t), t === barStart]);
    }
  }
  return clicks;
}

export function clickBarOf(masterBar: model.MasterBar): ClickBar {
  return {
    timeSignature: { num: masterBar.timeSignatureNumerator, den: masterBar.timeSignatureDenominator },
    pickup: masterBar.isAnacrusis,
  };
}

// A damaged file's repeats can turn a few bars into millions, so the played bars, their beats and
// the events are counted as the generator goes, and it stops at the first bar past any of them.
export interface PerformanceBudget {
  passes: number;
  beats: number;
  events: number;
}

export class PerformanceTooLargeError extends Error {
  constructor(what: string) {
    super(`the tab would play ${what}`);
    this.name = "PerformanceTooLargeError";
  }
}

const dynamicLevels: Record<string, number> = {
  n: -0.875,
  pppppp: -0.75,
  ppppp: -0.625,
  pppp: -0.3125,
  ppp: 0,
  pp: 1,
  p: 2,
  mp: 3,
  mf: 4,
  pf: 4.5,
  f: 5,
  fp: 5,
  rf: 5,
  rfz: 5,
  sffz: 5,
  ff: 6,
  sf: 6,
  sfp: 6,
  sfzp: 6,
  sfpp: 6,
  sfz: 6,
  fz: 6,
  fff: 7,
  ffff: 8,
  fffff: 9,
  ffffff: 10,
};

export function velocityForDynamic(dynamic: string, shift = 0): number {
  const level = dynamicLevels[dynamic] ?? 5;
  return Math.min(127, Math.max(1, Math.floor(15 + 16 * level) + 16 * shift));
}

const harmonicBounds: [number, number][] = [
  [3, 0],
  [3.5, 31],
  [4, 28],
  [5, 24],
  [6, 34],
  [7, 19],
  [8.5, 36],
  [9, 28],
  [10, 34],
  [11, 0],
  [12, 12],
  [13.99, 0],
  [15, 34],
  [16, 28],
  [17, 36],
  [18, 0],
  [19, 19],
  [21, 0],
  [22, 36],
  [24, 24],
];

export function naturalHarmonicInterval(position: number): number {
  if (position < 3) return 0;
  return harmonicBounds.find(([bound]) => bound >= position)?.[1] ?? 0;
}
