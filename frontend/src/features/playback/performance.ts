// A score as the engine will play it: alphaTab's MIDI generator unrolls repeats, endings and
// jumps; our own handler keeps the audible tracks' events on channels of our choosing and
// derives the metronome clicks of the played bars.
import { LogLevel, Settings, midi, model } from "@coderline/alphatab";
import type { PluckEvent } from "./plucks";

type Score = model.Score;
const { NoteOrnament, Rasgueado } = model;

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

const byte = (v: number) => Math.min(127, Math.max(0, Math.round(v)));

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

export function quietSettings(): Settings {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  return settings;
}

interface Raw {
  shift: number;
  end: number;
  notes: PerformanceNote[];
  messages: Message[];
  tempos: Tempo[];
}

function handlerInto(raw: Raw): midi.IMidiFileHandler {
  const seen = (tick: number) => {
    raw.end = Math.max(raw.end, tick);
  };
  const bend = (track: number, tick: number, channel: number, value: number) => {
    seen(tick);
    raw.messages.push([tick, 224, channel, Math.min(16383, Math.max(0, Math.round(value))), 0, track]);
  };
  return {
    addTickShift: (shift: number) => {
      raw.shift = shift;
    },
    addNote: (track, start, length, key, velocity, channel) => {
      seen(start + length);
      raw.notes.push({ track, channel, key: byte(key), velocity: byte(velocity), start, end: start + length });
    },
    addControlChange: (track, tick, channel, controller, value) => {
      seen(tick);
      raw.messages.push([tick, 176, channel, byte(controller), byte(value), track]);
    },
    addProgramChange: (track, tick, channel, program) => {
      seen(tick);
      raw.messages.push([tick, 192, channel, byte(program), 0, track]);
    },
    addBend: bend,
    addNoteBend: (track, tick, channel, _key, value) => bend(track, tick, channel, value),
    addTempo: (tick, bpm) => {
      raw.tempos.push([tick, bpm]);
    },
    finishTrack: (_track, tick) => seen(tick),
    addTimeSignature: () => undefined,
    addRest: () => undefined,
  };
}

// What a damaged file may cost before it is refused: repeats whose closings multiply can unroll a
// few bars into millions, so the played bars, their beats, the events and the time are counted as
// the generator goes, and it stops at the first bar past any of them.
export interface PerformanceBudget {
  passes: number;
  beats: number;
  events: number;
  // on the performance.now() clock
  deadline: number;
}

export class PerformanceTooLargeError extends Error {
  constructor(what: string) {
    super(`the tab would play ${what}`);
    this.name = "PerformanceTooLargeError";
  }
}

function beatsPerBar(score: Score): number[] {
  const beats = score.masterBars.map(() => 0);
  for (const track of score.tracks)
    for (const staff of track.staves)
      staff.bars.forEach((bar, i) => {
        if (i < beats.length) for (const voice of bar.voices) beats[i]! += voice.beats.length;
      });
  return beats;
}

function guard(score: Score, budget: PerformanceBudget): { event: () => void; pass: (bar: number) => void } {
  const perBar = beatsPerBar(score);
  let events = 0;
  let passes = 0;
  let beats = 0;
  const over = (what: string) => new PerformanceTooLargeError(what);
  const inTime = () => {
    if (performance.now() > budget.deadline) throw over("for longer than it may take to prepare");
  };
  return {
    event: () => {
      if (++events > budget.events) throw over(`more than ${budget.events} events`);
      if (events % 4096 === 0) inTime();
    },
    pass: (bar) => {
      if (++passes > budget.passes) throw over(`more than ${budget.passes} bars`);
      beats += perBar[bar] ?? 0;
      if (beats > budget.beats) throw over(`more than ${budget.beats} beats`);
      inTime();
    },
  };
}

function counted(handler: midi.IMidiFileHandler, event: () => void): midi.IMidiFileHandler {
  const each =
    <A extends unknown[]>(f: (...args: A) => void) =>
    (...args: A) => {
      event();
      f(...args);
    };
  return {
    ...handler,
    addNote: each(handler.addNote.bind(handler)),
    addControlChange: each(handler.addControlChange.bind(handler)),
    addProgramChange: each(handler.addProgramChange.bind(handler)),
    addBend: each(handler.addBend.bind(handler)),
    addNoteBend: each(handler.addNoteBend.bind(handler)),
    addTempo: each(handler.addTempo.bind(handler)),
  };
}

export function buildPerformance(score: Score, audible: ReadonlySet<number>, budget?: PerformanceBudget): Performance {
  const raw: Raw = { shift: 0, end: 0, notes: [], messages: [], tempos: [] };
  const checks = budget ? guard(score, budget) : null;
  const handler = checks ? counted(handlerInto(raw), checks.event) : handlerInto(raw);
  const generator = new midi.MidiFileGenerator(score, quietSettings(), handler);
  if (checks) {
    // alphaTab tells of each played bar only to its tick lookup, before it generates the bar
    const lookup = generator.tickLookup;
    const add = lookup.addMasterBar.bind(lookup);
    lookup.addMasterBar = (bar) => {
      checks.pass(bar.masterBar.index);
      add(bar);
    };
  }
  generator.generate();
  const shift = (t: number) => Math.max(0, Math.round(t + raw.shift));

  const tracks = score.tracks.filter((t) => audible.has(t.index));
  const channels = assignChannels(tracks.map((t) => ({ index: t.index, percussion: t.isPercussion })));
  // The file's channels of each track, to tell its secondary channel's events apart.
  const fileChannels = new Map(
    score.tracks.map((t) => [t.index, [t.playbackInfo.primaryChannel, t.playbackInfo.secondaryChannel]]),
  );
  const channelOf = (track: number, channel: number) => {
    const [primary, secondary] = channels.get(track)!;
    const [filePrimary, fileSecondary] = fileChannels.get(track) ?? [channel, channel];
    return channel === fileSecondary && fileSecondary !== filePrimary ? secondary : primary;
  };

  const messages: Message[] = [];
  for (const [tick, status, channel, d1, d2, track] of raw.messages) {
    if (channels.has(track)) messages.push([shift(tick), status, channelOf(track, channel), d1, d2, track]);
  }
  const notes: PerformanceNote[] = [];
  for (const n of raw.notes) {
    if (channels.has(n.track))
      notes.push({ ...n, channel: channelOf(n.track, n.channel), start: shift(n.start), end: shift(n.end) });
  }
  const passes: Pass[] = generator.tickLookup.masterBars.map((m) => ({
    bar: m.masterBar.index,
    start: shift(m.start),
    end: shift(m.end),
  }));
  const tempos: Tempo[] = raw.tempos.map(([tick, bpm]) => [shift(tick), bpm]);
  if (tempos.length === 0) tempos.push([0, 120]);
  else tempos[0]![0] = 0;
  const clicks = barClicks(passes, score.masterBars.map(clickBarOf));
  const endTick = Math.max(shift(raw.end), passes.at(-1)?.end ?? 0, 0);
  const marks = new Map(tracks.map((t) => [t.index, marksOf(t)]));
  return { tracks: audible, channels, messages, notes, passes, tempos, clicks, endTick, plucks: new Map(), marks };
}

// The generator's rasgueado patterns: stroke lengths as parts of the beat, and their directions
// ("-" for a stroke that is not brushed).
const rasgueados: Record<number, [number[], string]> = {
  [Rasgueado.Ii]: [[1, 1], "du"],
  [Rasgueado.Mi]: [[1, 1], "dd"],
  [Rasgueado.MiiTriplet]: [[1, 1, 1], "ddu"],
  [Rasgueado.MiiAnapaest]: [[1, 1, 2], "ddu"],
  [Rasgueado.PmpTriplet]: [[1, 1, 1], "udd"],
  [Rasgueado.PmpAnapaest]: [[1, 1, 2], "udd"],
  [Rasgueado.PeiTriplet]: [[1, 1, 1], "udd"],
  [Rasgueado.PeiAnapaest]: [[1, 1, 2], "udd"],
  [Rasgueado.PaiTriplet]: [[1, 1, 1], "udd"],
  [Rasgueado.PaiAnapaest]: [[1, 1, 2], "udd"],
  [Rasgueado.AmiTriplet]: [[1, 1, 1], "ddd"],
  [Rasgueado.AmiAnapaest]: [[1, 1, 2], "ddd"],
  [Rasgueado.Ppp]: [[1, 1, 2], "-du"],
  [Rasgueado.Amii]: [[1, 1, 1, 6], "dddu"],
  [Rasgueado.Amip]: [[1, 1, 1, 6], "dddu"],
  [Rasgueado.Eami]: [[1, 1, 1, 1], "dddd"],
  [Rasgueado.Eamii]: [[1, 1, 1, 1, 1], "ddddu"],
  [Rasgueado.Peami]: [[1, 1, 1, 1, 1], "ddddu"],
};

const ornamentNames: Record<number, Ornament> = {
  [NoteOrnament.Turn]: "turn",
  [NoteOrnament.InvertedTurn]: "invertedTurn",
  [NoteOrnament.UpperMordent]: "upperMordent",
  [NoteOrnament.LowerMordent]: "lowerMordent",
};

function marksOf(track: model.Track): TrackMarks {
  const out: TrackMarks = new Map();
  track.staves.forEach((staff, s) => {
    for (const bar of staff.bars)
      for (const voice of bar.voices)
        for (const beat of voice.beats) {
          const pattern = beat.hasRasgueado ? rasgueados[beat.rasgueado] : undefined;
          const ornaments = new Map<number, Ornament>();
          const trillSteps = new Map<number, number>();
          for (const n of beat.notes) {
            if (!n.isStringed) continue;
            const o = ornamentNames[n.ornament];
            if (o) ornaments.set(n.string - 1, o);
            if (n.isTrill && n.trillSpeed > 0) trillSteps.set(n.string - 1, 3840 / n.trillSpeed);
          }
          if (!pattern && ornaments.size === 0 && trillSteps.size === 0) continue;
          let rasgueado: RasgueadoStroke[] | null = null;
          if (pattern) {
            const [weights, directions] = pattern;
            const sum = weights.reduce((a, b) => a + b, 0);
            rasgueado = weights.map((w, i) => ({
              share: w / sum,
              direction: directions[i] === "d" ? "down" : directions[i] === "u" ? "up" : null,
            }));
          }
          out.set(markKey(s, voice.index, bar.masterBar.start + beat.playbackStart), { rasgueado, ornaments, trillSteps });
        }
  });
  return out;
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
