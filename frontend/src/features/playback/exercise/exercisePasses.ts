// The piece of a tab exercise: the chosen bars of the main track and the tracks played along, laid
// end to end and repeated in passes whose tempo climbs while a ramp runs.
import type { model } from "@coderline/alphatab";
import type { BarRange, PracticeRamp } from "../../../bridge/records";
import { logWarn } from "../../../services/log";
import type { TabMasterBar, TabModel } from "../../../score/tabModel";
import { type Pass, type Performance } from "..";
import { buildPerformance } from "../midi";
import { extractBars, selectionOrder } from "../../../score/barRanges";
import type { ExercisePerformance } from "../tab";

type Message = Performance["messages"][number];
type Note = Performance["notes"][number];
type ClickBar = Pick<TabMasterBar, "timeSignature" | "pickup">;

export interface PieceLimits {
  events: number;
  bars: number;
}

export const pieceLimits: PieceLimits = { events: 200000, bars: 20000 };

export interface ExercisePlan {
  bpm: number;
  ramp: PracticeRamp | null;
  // 0-based positions in the exercise's bar order
  bars: { first: number; last: number } | null;
}

export interface LoopState {
  selection: { first: number; last: number } | null;
  loop: boolean;
}

export function exercisePlan(currentBpm: number, ramp: PracticeRamp, loop: LoopState): ExercisePlan {
  const on = ramp.on ? ramp : null;
  return { bpm: currentBpm, ramp: on, bars: on && loop.loop ? loop.selection : null };
}

export function samePlan(a: ExercisePlan, b: ExercisePlan): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function rampBpmAt(ramp: Pick<PracticeRamp, "start" | "target" | "increase" | "every">, bar: number): number {
  return Math.min(ramp.target, ramp.start + Math.floor(bar / Math.max(1, ramp.every)) * ramp.increase);
}

// Enough passes for the tempo to reach the target, and one more played at it.
export function rampPassCount(ramp: Pick<PracticeRamp, "start" | "target" | "increase" | "every">, positions: number): number {
  const steps = Math.ceil(Math.max(0, ramp.target - ramp.start) / Math.max(1, ramp.increase));
  return Math.ceil((steps * Math.max(1, ramp.every)) / Math.max(1, positions)) + 1;
}

export function passLimit(eventsPerPass: number, positions: number, limits: PieceLimits = pieceLimits): number {
  return Math.max(
    1,
    Math.min(Math.floor(limits.events / Math.max(1, eventsPerPass)), Math.floor(limits.bars / Math.max(1, positions))),
  );
}

export interface LaidExercise {
  messages: Message[];
  notes: Note[];
  passes: Pass[];
  tempos: [number, number][];
  clicks: [number, boolean][];
  endTick: number;
  loop: { start: number; end: number };
  bars: number[];
  ramped: boolean;
  capped: boolean;
}

interface BarCut {
  position: number;
  source: Pass | null;
  length: number;
  messages: Message[];
  notes: Note[];
}

const writtenLength = (bar: ClickBar) => (bar.timeSignature.num * 4 * 960) / bar.timeSignature.den;

function cutBar(
  performance: Pick<Performance, "passes" | "messages" | "notes">,
  position: number,
  bar: number,
  master: ClickBar,
): BarCut {
  const source = performance.passes.find((p) => p.bar === bar) ?? null;
  if (!source) return { position, source, length: writtenLength(master), messages: [], notes: [] };
  const inside = (tick: number) => tick >= source.start && tick < source.end;
  return {
    position,
    source,
    length: source.end - source.start,
    messages: performance.messages
      .filter((m) => inside(m[0]))
      .map((m): Message => [m[0] - source.start, m[1], m[2], m[3], m[4], m[5]]),
    notes: performance.notes
      .filter((n) => inside(n.start))
      .map((n) => ({ ...n, start: n.start - source.start, end: n.end - source.start })),
  };
}

// Whether the second bar carries straight on from the first in the tab's own playing.
const follows = (a: BarCut, b: BarCut) => a.source !== null && b.source !== null && a.source.end === b.source.start;

function barClicks(passes: readonly Pass[], bars: readonly (ClickBar | undefined)[]): [number, boolean][] {
  const clicks: [number, boolean][] = [];
  for (const pass of passes) {
    const bar = bars[pass.bar];
    if (!bar) continue;
    const { num, den } = bar.timeSignature;
    const beat = den === 8 && num > 3 && num % 3 === 0 ? 1440 : 3840 / den;
    const barStart = bar.pickup ? pass.end - (num * 3840) / den : pass.start;
    for (let t = barStart; t < pass.end - 0.5; t += beat) if (t >= pass.start - 0.5) clicks.push([Math.round(t), t === barStart]);
  }
  return clicks;
}

export function layExercisePasses(
  performance: Pick<Performance, "passes" | "messages" | "notes">,
  order: readonly number[],
  masterBars: readonly ClickBar[],
  plan: ExercisePlan,
  limits: PieceLimits = pieceLimits,
): LaidExercise {
  const all = order.map((_, k) => k);
  let positions = all;
  if (plan.bars) {
    const chosen = all.filter((k) => k >= plan.bars!.first && k <= plan.bars!.last);
    if (chosen.length > 0) positions = chosen;
  }
  const cuts = positions.map((k) =>
    cutBar(performance, k, order[k]!, masterBars[order[k]!] ?? { timeSignature: { num: 4, den: 4 }, pickup: false }),
  );
  const eventsPerPass = cuts.reduce((n, c) => n + c.messages.length + c.notes.length, 0);
  let count = plan.ramp ? rampPassCount(plan.ramp, positions.length) : 1;
  const limit = passLimit(eventsPerPass, positions.length, limits);
  let capped = false;
  if (count > limit) {
    logWarn("exercise piece", `a ramp of ${count} passes is held after ${limit}`);
    count = limit;
    capped = true;
  }

  const messages: Message[] = [];
  const notes: Note[] = [];
  const passes: Pass[] = [];
  const tempos: [number, number][] = [];

  // the sound set up before the first played bar: its last program and controller values
  const firstStart = cuts[0]?.source?.start ?? 0;
  const opening = new Map<string, Message>();
  for (const m of performance.messages) {
    if (m[0] >= firstStart || (m[1] !== 192 && m[1] !== 176)) continue;
    opening.set(`${m[1]}:${m[2]}:${m[1] === 176 ? m[3] : ""}`, m);
  }
  for (const m of opening.values()) messages.push([0, m[1], m[2], m[3], m[4], m[5]]);
  const channels = new Set(performance.messages.map((m) => m[2]).concat(performance.notes.map((n) => n.channel)));

  let at = 0;
  const total = count * cuts.length;
  for (let k = 0; k < total; k++) {
    const cut = cuts[k % cuts.length]!;
    const previous = k > 0 ? cuts[(k - 1) % cuts.length]! : null;
    const next = k + 1 < total ? cuts[(k + 1) % cuts.length]! : null;
    const bpm = plan.ramp ? rampBpmAt(plan.ramp, k) : plan.bpm;
    if (tempos.length === 0 || tempos.at(-1)![1] !== bpm) tempos.push([at, bpm]);
    if (previous && !follows(previous, cut)) for (const channel of channels) messages.push([at, 224, channel, 8192, 0, -1]);
    for (const m of cut.messages) messages.push([m[0] + at, m[1], m[2], m[3], m[4], m[5]]);
    const keepLength = next !== null && follows(cut, next);
    const end = at + cut.length;
    for (const n of cut.notes) {
      const noteEnd = n.end + at;
      notes.push({ ...n, start: n.start + at, end: keepLength ? noteEnd : Math.min(noteEnd, end) });
    }
    passes.push({ bar: cut.position, start: at, end });
    at = end;
  }
  messages.sort((a, b) => a[0] - b[0]);
  notes.sort((a, b) => a.start - b.start);
  const clickBars = order.map((bar) => masterBars[bar]);
  const lastPassFirst = passes[Math.max(0, (count - 1) * cuts.length)];
  return {
    messages,
    notes,
    passes,
    tempos: tempos.length > 0 ? tempos : [[0, plan.bpm]],
    clicks: barClicks(passes, clickBars),
    endTick: at,
    loop: { start: lastPassFirst?.start ?? 0, end: at },
    bars: positions,
    ramped: plan.ramp !== null,
    capped,
  };
}

// The main track first (the content's when the score has it), then the valid tracks along.
export function exerciseTracks(trackCount: number, content: Pick<TabExercise, "track" | "along">): number[] {
  const main = content.track >= 0 && content.track < trackCount ? content.track : 0;
  const along = (content.along ?? []).filter((t) => Number.isInteger(t) && t >= 0 && t < trackCount && t !== main);
  return [main, ...new Set(along)];
}

// What a tab exercise plays of its score: the main track, the tracks along and its bars (1-based,
// the whole tab when none).
export interface TabExercise {
  track: number;
  along?: readonly number[];
  bars: BarRange | null;
}

export interface BuiltExercise {
  performance: ExercisePerformance;
  model: TabModel;
  masterBars: TabMasterBar[];
  barStarts: number[];
}

// The exercise's bars as they play, laid out for the plan, and the exercise's own model, whose bar
// order the performance's passes count in.
export function exercisePerformance(
  score: model.Score,
  tabModel: TabModel,
  exercise: TabExercise,
  plan: ExercisePlan,
): BuiltExercise {
  const tracks = exerciseTracks(score.tracks.length, exercise);
  const midi = buildPerformance(score, new Set(tracks));
  const order = selectionOrder(tabModel.masterBars, exercise.bars);
  const laid = layExercisePasses(midi, order, tabModel.masterBars, plan);
  const performance: ExercisePerformance = { ...midi, ...laid, plucks: new Map() };
  const main = extractBars(tabModel, tracks[0]!, exercise.bars);
  const trackModels = tabModel.tracks.map((track, index) =>
    tracks.includes(index) ? { ...extractBars(tabModel, index, exercise.bars).tracks[0]!, index } : track,
  );
  const exerciseModel: TabModel = { ...main, tracks: trackModels };
  return { performance, model: exerciseModel, masterBars: main.masterBars, barStarts: main.masterBars.map((m) => m.start) };
}

export type SummaryBar = Pick<TabMasterBar, "repeatStart" | "repeatCount" | "endings">;

// A score's bars as far as their playing order goes.
export function tabExerciseSummary(score: Pick<model.Score, "masterBars">): SummaryBar[] {
  return score.masterBars.map((mb) => {
    const endings: number[] = [];
    for (let n = 0; n < 32; n++) if ((mb.alternateEndings >>> n) & 1) endings.push(n + 1);
    return { repeatStart: mb.isRepeatStart, repeatCount: mb.isRepeatEnd ? mb.repeatCount : 0, endings };
  });
}

// The bars one pass over the range plays, repeats and endings followed; at least 1.
export function playedBarCount(bars: readonly SummaryBar[], range: BarRange | null | undefined): number {
  return Math.max(1, selectionOrder(bars, range ?? null).length);
}
