// A track played the way a guitarist would, one pluck per sounding string, for a sampled
// instrument.
import type { CurvePoint, TabBar, TabBeat, TabMasterBar, TabNote, TabTrack } from "../../score/tabModel";
import {
  type BeatMarks,
  markKey,
  naturalHarmonicInterval,
  type Ornament,
  type Pass,
  type TrackMarks,
  velocityForDynamic,
} from "./performance";
export interface PluckEvent {
  tick: number;
  endTick: number;
  channel: number;
  string: number;
  key: number;
  velocity: number;
  technique: number;
  stroke: number;
  cue: "start" | "afterAttack" | "slideStep";
  gain: number;
  letRing: boolean;
  vibrato: number;
  curve: [number, number][];
}

export const technique = {
  sustain: 0,
  palmMute: 1,
  dead: 2,
  naturalHarmonic: 3,
  pinchHarmonic: 4,
  hammerOn: 5,
  pullOff: 6,
} as const;

const strumSpread = 40;
const brushSpread = 240;
const arpeggioSpread = 480;
const slideInStep = 32;
const slideOutShare = 0.2;
const deadSlapTicks = 60;
const trillStep = 240;
const letRingCeiling = 3840;
const shortestStep = 10;
const maxCurvePoints = 32;
const vibratoDepth = { slight: 0.375, wide: 0.6375 } as const;

const swings: Record<string, { interval: number; first: number; second: number }> = {
  triplet8th: { interval: 480, first: 640, second: 320 },
  dotted8th: { interval: 480, first: 720, second: 240 },
  scottish8th: { interval: 480, first: 240, second: 720 },
  triplet16th: { interval: 240, first: 320, second: 160 },
  dotted16th: { interval: 240, first: 360, second: 120 },
  scottish16th: { interval: 240, first: 120, second: 360 },
};

interface LineBeat {
  beat: TabBeat;
  bar: number;
}
interface VoiceLine {
  staff: number;
  voice: number;
  beats: LineBeat[];
}
interface PlayedBeat {
  beat: TabBeat;
  bar: number;
  start: number;
  duration: number;
  index: number;
}

function voiceLines(track: TabTrack): VoiceLine[] {
  const lines = new Map<string, VoiceLine>();
  track.staves.forEach((staff, s) => {
    for (const bar of staff.bars)
      for (const voice of bar.voices) {
        const key = `${s}:${voice.index}`;
        let line = lines.get(key);
        if (!line) lines.set(key, (line = { staff: s, voice: voice.index, beats: [] }));
        for (const beat of voice.beats) line.beats.push({ beat, bar: bar.index });
      }
  });
  for (const line of lines.values()) line.beats.sort((a, b) => a.bar - b.bar);
  return [...lines.values()];
}

// The bar a simile bar plays: the one before it, or for either bar of the two-bar form the one
// two before it, followed on while that is a simile bar too.
export function playedBar(bars: readonly TabBar[], index: number): number {
  for (let guard = 0; guard <= bars.length; guard++) {
    const mark = bars[index]?.simileMark ?? "none";
    const back = mark === "simple" ? 1 : mark === "firstOfDouble" || mark === "secondOfDouble" ? 2 : 0;
    if (back === 0 || index - back < 0) return index;
    index -= back;
  }
  return index;
}

// The next beat's tick minus this one's, or the beat's own length for the line's last.
function writtenLength(line: readonly LineBeat[], i: number): number {
  const here = line[i]!.beat;
  const next = line[i + 1];
  return next ? next.beat.tick - here.tick : here.length;
}

function firstOfBar(line: readonly LineBeat[], bar: number): number {
  let lo = 0;
  let hi = line.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (line[mid]!.bar < bar) lo = mid + 1;
    else hi = mid;
  }
  return lo < line.length && line[lo]!.bar === bar ? lo : -1;
}

export function playedBeats(line: readonly LineBeat[], masterBar: TabMasterBar, passStart: number): PlayedBeat[] {
  const first = firstOfBar(line, masterBar.index);
  if (first < 0) return [];
  const inBar: { index: number; offset: number; duration: number }[] = [];
  for (let i = first; i < line.length && line[i]!.bar === masterBar.index; i++) {
    const here = line[i]!;
    const next = line[i + 1];
    const duration = next && next.bar === here.bar ? next.beat.tick - here.beat.tick : here.beat.length;
    inBar.push({ index: i, offset: here.beat.tick - masterBar.start, duration });
  }
  const swing = masterBar.tripletFeel ? swings[masterBar.tripletFeel] : undefined;
  if (swing) {
    for (let k = 0; k + 1 < inBar.length; k++) {
      const a = inBar[k]!;
      const b = inBar[k + 1]!;
      if (
        a.duration === swing.interval &&
        a.offset % (2 * swing.interval) === 0 &&
        b.offset === a.offset + swing.interval &&
        b.duration === swing.interval
      ) {
        a.duration = swing.first;
        b.offset += swing.first - swing.interval;
        b.duration = swing.second;
        k++;
      }
    }
  }
  return inBar.map(({ index, offset, duration }) => ({
    beat: line[index]!.beat,
    bar: masterBar.index,
    start: offset + passStart,
    duration,
    index,
  }));
}

export function strokeOf(beat: TabBeat, barStart: number): number {
  if (beat.pickStroke === "up") return 1;
  if (beat.pickStroke === "down") return 0;
  const l = Math.min(beat.length, 960);
  return l > 0 && Math.floor(((beat.tick - barStart) % 960) / l) % 2 === 1 ? 1 : 0;
}

export function strumOffsets(beat: TabBeat, picked: readonly TabNote[], duration: number, stroke: number): Map<TabNote, number> {
  const out = new Map<TabNote, number>();
  if (picked.length < 2) {
    for (const n of picked) out.set(n, 0);
    return out;
  }
  const span = beat.brush ? (beat.brush.arpeggio ? arpeggioSpread : brushSpread) : strumSpread;
  const spread = Math.min(span, duration);
  const down = beat.brush ? beat.brush.direction === "down" : stroke === 0;
  const order = [...picked].sort((a, b) => (down ? a.string - b.string : b.string - a.string));
  const step = beat.brush ? Math.floor(spread / order.length) : spread / order.length;
  order.forEach((n, i) => out.set(n, Math.round(i * step)));
  return out;
}

function points(list: readonly [number, number][]): [number, number][] {
  const sorted = [...list].sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const p of sorted) {
    const last = merged.at(-1);
    if (last && last[0] === p[0]) last[1] = p[1];
    else merged.push([p[0], p[1]]);
  }
  return merged;
}

function valueAt(list: readonly [number, number][], t: number): number {
  const first = list[0]!;
  if (t <= first[0]) return first[1];
  for (let i = 1; i < list.length; i++) {
    const [t1, v1] = list[i]!;
    if (t <= t1) {
      const [t0, v0] = list[i - 1]!;
      return v0 + ((v1 - v0) * (t - t0)) / (t1 - t0);
    }
  }
  return list.at(-1)![1];
}

export function capCurve(curve: [number, number][]): [number, number][] {
  const n = curve.length;
  if (n <= maxCurvePoints) return curve;
  return Array.from({ length: maxCurvePoints }, (_, r) => curve[Math.round((r * (n - 1)) / (maxCurvePoints - 1))]!);
}

export function combineCurves(bend: [number, number][], whammy: [number, number][]): [number, number][] {
  const b = points(bend);
  const w = points(whammy);
  let curve: [number, number][];
  if (b.length === 0) curve = w;
  else if (w.length === 0) curve = b;
  else {
    const times = [...new Set([...b.map((p) => p[0]), ...w.map((p) => p[0])])].sort((x, y) => x - y);
    curve = times.map((t) => [t, valueAt(b, t) + valueAt(w, t)]);
  }
  return capCurve(points(curve.map(([t, v]) => [Math.round(t), v])));
}

const clampKey = (k: number) => Math.min(127, Math.max(0, Math.round(k)));

interface Ctx {
  track: TabTrack;
  line: LineBeat[];
  channel: number;
  barStarts: (bar: number) => number;
  out: PluckEvent[];
  marks: BeatMarks | undefined;
}

function noteOn(beat: TabBeat, string: number): TabNote | undefined {
  return beat.notes.find((n) => n.string === string);
}

function notePlucks(ctx: Ctx, b: PlayedBeat, note: TabNote, offset: number, cueIn: PluckEvent["cue"]): void {
  const { track, line } = ctx;
  const strings = track.strings.length;
  const open = (track.strings[note.string] ?? 0) + track.capo;
  const fretted = open + note.fret;
  const tick = b.start + offset;
  const beat = b.beat;

  // The tie chain: its last beat's index in the line.
  let chainEnd = b.index;
  let length = b.duration;
  if (note.tieTo) {
    let from = b.index;
    let origin: TabNote | undefined = note;
    while (origin?.tieTo) {
      let j = from + 1;
      while (j < line.length && !noteOn(line[j]!.beat, note.string)) j++;
      const next = j < line.length ? noteOn(line[j]!.beat, note.string) : undefined;
      if (!next?.tieFrom) break;
      chainEnd = j;
      from = j;
      origin = next;
    }
    length = line[chainEnd]!.beat.tick - beat.tick + writtenLength(line, chainEnd);
  }
  if (note.staccato) length = Math.floor(b.duration / 2);
  const nextAfterChain = (() => {
    for (let j = chainEnd + 1; j < line.length; j++) {
      const n = noteOn(line[j]!.beat, note.string);
      if (n) return { index: j, note: n };
    }
    return null;
  })();
  if (note.letRing && !note.palmMute && !note.dead) {
    let stop: number | null = null;
    for (let j = b.index + 1; j < line.length; j++) {
      const other = line[j]!.beat;
      if (other.rest || j === nextAfterChain?.index) {
        stop = other.tick - beat.tick;
        break;
      }
    }
    length = Math.max(length, Math.min(letRingCeiling, stop ?? Infinity));
    if (stop !== null) length = Math.min(length, stop);
  }
  const sounding = length - offset;

  let targets: number[] = [];
  if (note.slideOut === "outUp") targets = [1, 2, 3].map((d) => note.fret + d);
  else if (note.slideOut === "outDown") targets = [1, 2, 3].map((d) => Math.max(0, note.fret - d));
  else if ((note.slideOut === "shift" || note.slideOut === "legato") && nextAfterChain) {
    const to = nextAfterChain.note.fret;
    const dir = Math.sign(to - note.fret);
    for (let f = note.fret + dir; dir !== 0 && f !== to; f += dir) targets.push(f);
  }
  const share = targets.length > 0 ? Math.max(targets.length, Math.round(slideOutShare * sounding)) : 0;
  const main = sounding - share;

  const shift = (note.ghost ? -1 : 0) + (note.accent === "normal" ? 1 : 0) + (note.accent === "heavy" ? 2 : 0);
  const velocity = velocityForDynamic(beat.dynamic, shift);

  let tech: number = technique.sustain;
  let key = fretted;
  let gain = 1;
  let layer: { key: number; gain: number } | null = null;
  if (note.dead) tech = technique.dead;
  else if (note.palmMute) tech = technique.palmMute;
  if (note.harmonic && !note.dead) {
    const h = note.harmonic;
    if (h.kind === "natural") {
      tech = technique.naturalHarmonic;
      key = open + naturalHarmonicInterval(h.value || note.fret);
    } else if (h.kind === "pinch" || h.kind === "semi") {
      const g = h.kind === "pinch" ? 0.8 : 0.5;
      gain = 1 - g;
      layer = { key: fretted + (h.above || 12), gain: g };
    } else {
      tech = technique.naturalHarmonic;
      key = fretted + h.above;
    }
  }
  let previousFret: number | null = null;
  if (note.legatoFrom) {
    for (let j = b.index - 1; j >= 0; j--) {
      const n = noteOn(line[j]!.beat, note.string);
      if (n) {
        previousFret = n.fret;
        break;
      }
    }
  }
  let cue = cueIn;
  if (cue === "start" && (previousFret !== null || beat.strike === "tap")) {
    cue = "afterAttack";
    if (beat.strike === "tap" || note.fret >= previousFret!) {
      tech = technique.hammerOn;
      gain *= 0.8;
    } else {
      tech = technique.pullOff;
      gain *= 0.7;
    }
  }
  const vibrato = vibratoDepth[(note.vibrato ?? beat.vibrato) as keyof typeof vibratoDepth] ?? 0;

  const bendPoints: [number, number][] = [];
  const whammyPoints: [number, number][] = [];
  const addCurve = (list: [number, number][], source: readonly CurvePoint[], base: number, len: number) => {
    for (const p of source) list.push([base + (p.offset / 60) * len, p.value * 50]);
  };
  for (let j = b.index; j <= chainEnd; j++) {
    const other = line[j]!.beat;
    const n = noteOn(other, note.string);
    if (!n) continue;
    const base = tick + (other.tick - beat.tick);
    const len = writtenLength(line, j);
    if (n.bend) addCurve(bendPoints, n.bend.points, base, len);
    if (other.whammy) addCurve(whammyPoints, other.whammy.points, base, len);
  }
  const curve = combineCurves(bendPoints, whammyPoints);

  const base: PluckEvent = {
    tick: Math.max(0, tick),
    endTick: Math.max(0, tick) + Math.max(1, main),
    channel: ctx.channel,
    string: strings - note.string,
    key: clampKey(key),
    velocity,
    technique: tech,
    stroke: strokeOf(beat, ctx.barStarts(b.bar)),
    cue,
    gain,
    letRing: note.letRing,
    vibrato,
    curve,
  };
  const steps = (every: number, make: (k: number, start: number, end: number) => PluckEvent) => {
    for (let k = 0, s = tick; s + shortestStep < tick + main; k++, s += every)
      ctx.out.push(make(k, s, Math.min(s + every, tick + main)));
  };
  const rasgueado = ctx.marks?.rasgueado;
  const ornament = ctx.marks?.ornaments.get(note.string);
  if (rasgueado) {
    // Each stroke sounds the note again, brushed across the beat's picked strings.
    let at = tick;
    for (const { share, direction, offsets } of rasgueadoStrokes(rasgueado, b)) {
      const length = share * b.duration;
      const off = offsets.get(note) ?? 0;
      const start = Math.round(at + off);
      ctx.out.push({
        ...base,
        tick: Math.max(0, start),
        endTick: Math.max(Math.max(0, start) + 1, Math.round(at + length)),
        stroke: direction === null ? base.stroke : direction === "up" ? 1 : 0,
        curve: [],
      });
      at += length;
    }
  } else if (ornament && !note.dead) {
    ornamentPlucks(ctx, base, tick, main, ornament);
  } else if (note.trill !== null && !note.dead) {
    steps(ctx.marks?.trillSteps.get(note.string) ?? trillStep, (k, start, end) => {
      const up = k % 2 === 1;
      const later = k > 0;
      return {
        ...base,
        tick: Math.max(0, start),
        endTick: Math.max(Math.max(0, start) + 1, end),
        key: clampKey(up ? open + note.trill! : key),
        cue: later ? "afterAttack" : base.cue,
        technique: later ? (up ? technique.hammerOn : technique.pullOff) : base.technique,
        gain: later ? (up ? 0.8 : 0.7) : base.gain,
        curve: [],
      };
    });
  } else if (beat.tremolo && beat.tremolo > 0) {
    steps(960 / 2 ** beat.tremolo, (k, start, end) => ({
      ...base,
      tick: Math.max(0, start),
      endTick: Math.max(Math.max(0, start) + 1, end),
      stroke: (base.stroke + k) % 2,
      curve: [],
    }));
  } else {
    ctx.out.push(base);
    if (layer) ctx.out.push({ ...base, key: clampKey(layer.key), technique: technique.pinchHarmonic, gain: layer.gain });
  }

  const slideStep = (start: number, len: number, fret: number): PluckEvent => ({
    ...base,
    tick: Math.max(0, Math.round(start)),
    endTick: Math.max(1, Math.round(start + len)),
    key: clampKey(open + fret),
    technique: technique.sustain,
    cue: "slideStep",
    gain: 1,
    letRing: false,
    vibrato: 0,
    curve: [],
  });
  if (note.slideIn) {
    const frets =
      note.slideIn === "fromBelow" ? [3, 2, 1].map((d) => Math.max(0, note.fret - d)) : [3, 2, 1].map((d) => note.fret + d);
    frets.forEach((fret, i) => ctx.out.push(slideStep(tick - slideInStep * (3 - i), slideInStep, fret)));
  }
  targets.forEach((fret, j) => ctx.out.push(slideStep(tick + main + (j * share) / targets.length, share / targets.length, fret)));
}

function rasgueadoStrokes(
  strokes: NonNullable<BeatMarks["rasgueado"]>,
  b: PlayedBeat,
): { share: number; direction: "down" | "up" | null; offsets: Map<TabNote, number> }[] {
  const picked = b.beat.notes.filter((n) => !n.tieFrom);
  return strokes.map(({ share, direction }) => {
    const offsets = new Map<TabNote, number>();
    if (direction !== null && picked.length > 1) {
      // a sixteenth's brush for every quarter of the stroke
      const step = Math.floor((share * b.duration) / 4 / (picked.length - 1));
      const order = [...picked].sort((x, y) => (direction === "down" ? x.string - y.string : y.string - x.string));
      order.forEach((n, i) => offsets.set(n, i * step));
    }
    return { share, direction, offsets };
  });
}

// Keys up from each pitch class to its upper neighbour, as the General-MIDI path plays them.
const neighbourUp = [2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 1, 1];

// A turn or mordent: its quick notes at the note's start, then the note for what is left, each
// after the first sounding from the fretting hand alone.
function ornamentPlucks(ctx: Ctx, base: PluckEvent, tick: number, length: number, ornament: Ornament): void {
  const key = base.key;
  const up = key + neighbourUp[key % 12]!;
  const down = key - 1;
  const [keys, each] =
    ornament === "turn"
      ? [[up, key, down], 80]
      : ornament === "invertedTurn"
        ? [[down, key, up], 80]
        : ornament === "upperMordent"
          ? [[key, up], 120]
          : [[key, down], 120];
  const factor = length < 960 ? length / 960 : 1;
  const velocity = Math.max(1, base.velocity - 16);
  const steps = [...keys.map((k) => ({ key: k, length: each * factor })), { key, length: length - keys.length * each * factor }];
  let at = tick;
  let previous: number | null = null;
  for (const step of steps) {
    const start = Math.max(0, Math.round(at));
    const later = previous !== null;
    ctx.out.push({
      ...base,
      tick: start,
      endTick: Math.max(start + 1, Math.round(at + step.length)),
      key: clampKey(step.key),
      velocity,
      cue: later ? "afterAttack" : base.cue,
      technique: later ? (step.key >= previous! ? technique.hammerOn : technique.pullOff) : base.technique,
      gain: later ? (step.key >= previous! ? 0.8 : 0.7) : base.gain,
      curve: [],
    });
    previous = step.key;
    at += step.length;
  }
}

export function buildPlucks(
  track: TabTrack,
  masterBars: readonly TabMasterBar[],
  passes: readonly Pass[],
  channel: number,
  marks?: TrackMarks,
): PluckEvent[] {
  const out: PluckEvent[] = [];
  const barStarts = (bar: number) => masterBars[bar]?.start ?? 0;
  for (const { staff, voice, beats: line } of voiceLines(track)) {
    const ctx: Ctx = { track, line, channel, barStarts, out, marks: undefined };
    const bars = track.staves[staff]?.bars ?? [];
    for (const pass of passes) {
      if (!masterBars[pass.bar]) continue;
      // a simile bar plays the bar it repeats, at its own place
      const masterBar = masterBars[playedBar(bars, pass.bar)];
      if (!masterBar) continue;
      for (const b of playedBeats(line, masterBar, pass.start)) {
        const beat = b.beat;
        if (beat.rest) continue;
        const stroke = strokeOf(beat, masterBar.start);
        if (beat.others.some((o) => o.kind === "deadSlap")) {
          track.strings.forEach((pitch, s) =>
            out.push({
              tick: Math.max(0, b.start),
              endTick: Math.max(0, b.start) + deadSlapTicks,
              channel,
              string: track.strings.length - s,
              key: clampKey(pitch + track.capo),
              velocity: velocityForDynamic(beat.dynamic),
              technique: technique.dead,
              stroke,
              cue: "start",
              gain: 1,
              letRing: false,
              vibrato: 0,
              curve: [],
            }),
          );
          continue;
        }
        ctx.marks = marks?.get(markKey(staff, voice, beat.tick));
        const picked = beat.notes.filter((n) => !n.tieFrom && n.slideFrom?.kind !== "legato");
        // a rasgueado brushes each of its strokes itself
        const offsets = ctx.marks?.rasgueado ? new Map<TabNote, number>() : strumOffsets(beat, picked, b.duration, stroke);
        for (const n of picked) notePlucks(ctx, b, n, offsets.get(n) ?? 0, "start");
        for (const n of beat.notes) if (n.slideFrom?.kind === "legato" && !n.tieFrom) notePlucks(ctx, b, n, 0, "afterAttack");
      }
    }
  }
  // Stable: equal keys keep the order they were made in.
  return out
    .map((p, i) => ({ p, i }))
    .sort((a, b) => a.p.tick - b.p.tick || a.p.string - b.p.string || a.i - b.i)
    .map(({ p }) => p);
}
