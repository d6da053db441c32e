// Everything the Progress screen shows, computed from the whole practice history in local time.
import type { Exercise, PracticeLog, ProgressEntryWithExercise, Rating, Tab } from "../../bridge/records";
import { addDays, addMonths, dayKeyer, dayOf, monthEnd, monthOf, monthStart, sameMonth, weekStartOf, type Month } from "./days";
import type { Period } from "../../services/progressPeriod";

export type { Period };
export const periods: { value: Period; label: string; span: string }[] = [
  { value: "week", label: "Week", span: "7 days" },
  { value: "month", label: "Month", span: "30 days" },
  { value: "year", label: "Year", span: "12 months" },
];

export const kinds = ["tab", "exercise", "metronome", "chords"] as const;
export type Kind = (typeof kinds)[number];
export const kindNames: Record<Kind, string> = { tab: "Tabs", exercise: "Exercises", metronome: "Metronome", chords: "Chords" };

export function kindOf(log: PracticeLog): Kind {
  return log.kind === "scale" ? "chords" : log.kind;
}

export type KindSeconds = [number, number, number, number];

export interface DayData {
  day: number;
  seconds: number;
  kinds: KindSeconds;
  logs: PracticeLog[];
}

export type Pick = { kind: "day"; day: number } | { kind: "month"; month: Month };
export interface HeldPick {
  pick: Pick;
  madeOn: number;
}

export interface Share {
  kind: Kind;
  seconds: number;
  percent: number;
}

export interface MostPractised {
  key: string;
  kind: "tab" | "exercise";
  name: string;
  id: string | null;
  seconds: number;
  lastStart: number;
}

export interface Gain {
  exercise: Exercise;
  curve: number[];
  gain: number;
}

export interface Reached {
  exercise: Exercise;
  at: number;
}

export interface Column {
  pick: Pick;
  seconds: number;
  kinds: KindSeconds;
  height: number;
}

export interface CalendarDay {
  day: number;
  seconds: number;
  level: number;
}

export interface Session {
  kind: Kind;
  name: string;
  exerciseId: string | null;
  tabId: string | null;
  start: number;
  end: number;
  seconds: number;
  rating: { rating: Rating; bpm: number } | null;
}

export type Panel =
  | { kind: "day"; day: number; today: boolean; seconds: number; kinds: KindSeconds; sessions: Session[]; practised: boolean }
  | { kind: "month"; month: Month; seconds: number; days: number; kinds: KindSeconds; most: MostPractised[] };

export interface ProgressModel {
  empty: boolean;
  today: number;
  period: Period;
  first: number;
  seconds: number;
  previous: number | null;
  daysPractised: number;
  currentRun: number;
  longestRun: number;
  shares: Share[];
  most: MostPractised[];
  gains: Gain[];
  reached: Reached[];
  reachedCount: number;
  exerciseCount: number;
  chart: { columns: Column[]; top: number; shown: boolean };
  calendar: CalendarDay[][] | null;
  pick: Pick;
  panel: Panel;
}

export interface ProgressInputs {
  logs: readonly PracticeLog[];
  entries: readonly ProgressEntryWithExercise[];
  exercises: readonly Exercise[];
  tabs: readonly Tab[];
  now: number;
  period: Period;
  held: HeldPick | null;
}

export const scaleHours = [
  0.5, 1, 1.5, 2, 3, 4, 6, 8, 10, 12, 16, 20, 24, 30, 40, 60, 80, 100, 120, 160, 200, 240, 320, 400, 480, 600, 800,
];
export const chartHeight = 180;
export const sessionGap = 300_000;

export function scaleTop(largest: number): number {
  return (scaleHours.find((hours) => hours * 3600 >= largest) ?? 800) * 3600;
}

export function columnHeight(seconds: number, top: number): number {
  return seconds > 0 ? Math.max(3, Math.round((seconds / top) * chartHeight)) : 0;
}

export function calendarLevel(seconds: number): number {
  if (seconds <= 0) return 0;
  if (seconds < 1200) return 1;
  if (seconds < 2400) return 2;
  if (seconds < 3600) return 3;
  return 4;
}

// Whole percents that add up to 100: round down, then one more point each to the largest
// remainders, the first kind winning among equals.
export function largestRemainder(values: readonly number[]): number[] {
  const total = values.reduce((sum, value) => sum + value, 0);
  if (total <= 0) return values.map(() => 0);
  const exact = values.map((value) => (value / total) * 100);
  const shares = exact.map(Math.floor);
  let missing = 100 - shares.reduce((sum, share) => sum + share, 0);
  const order = exact
    .map((value, index) => ({ index, rest: value - Math.floor(value) }))
    .sort((a, b) => b.rest - a.rest || a.index - b.index);
  for (const { index } of order) {
    if (missing <= 0) break;
    shares[index]! += 1;
    missing -= 1;
  }
  return shares;
}

export function groupDays(logs: readonly PracticeLog[]): Map<number, DayData> {
  const days = new Map<number, DayData>();
  const keyOf = dayKeyer();
  for (const log of logs) {
    const day = keyOf(log.startedAt);
    let data = days.get(day);
    if (!data) {
      data = { day, seconds: 0, kinds: [0, 0, 0, 0], logs: [] };
      days.set(day, data);
    }
    data.seconds += log.seconds;
    data.kinds[kinds.indexOf(kindOf(log))]! += log.seconds;
    data.logs.push(log);
  }
  return days;
}

export function periodFirst(period: Period, today: number): number {
  if (period === "week") return addDays(today, -6);
  if (period === "month") return addDays(today, -29);
  return monthStart(addMonths(monthOf(today), -11));
}

function sumDays(
  days: Map<number, DayData>,
  first: number,
  last: number,
): { seconds: number; kinds: KindSeconds; count: number; logs: PracticeLog[] } {
  const result = { seconds: 0, kinds: [0, 0, 0, 0] as KindSeconds, count: 0, logs: [] as PracticeLog[] };
  for (let day = first; day <= last; day = addDays(day, 1)) {
    const data = days.get(day);
    if (!data) continue;
    result.seconds += data.seconds;
    result.count += 1;
    data.kinds.forEach((seconds, index) => (result.kinds[index]! += seconds));
    result.logs.push(...data.logs);
  }
  return result;
}

export function runs(days: ReadonlySet<number>, today: number): { current: number; longest: number } {
  let current = 0;
  let day = days.has(today) ? today : addDays(today, -1);
  while (days.has(day)) {
    current += 1;
    day = addDays(day, -1);
  }
  let longest = 0;
  let run = 0;
  let previous = NaN;
  for (const key of [...days].sort((a, b) => a - b)) {
    run = key === addDays(previous, 1) ? run + 1 : 1;
    longest = Math.max(longest, run);
    previous = key;
  }
  return { current, longest };
}

export function mostPractised(
  logs: readonly PracticeLog[],
  exercises: ReadonlyMap<string, Exercise>,
  tabs: ReadonlyMap<string, Tab>,
  limit: number,
): MostPractised[] {
  const groups = new Map<string, MostPractised>();
  for (const log of logs) {
    if (log.kind !== "exercise" && log.kind !== "tab") continue;
    const exercise = log.kind === "exercise" && log.exerciseId !== null ? exercises.get(log.exerciseId) : undefined;
    const tab = log.kind === "tab" && log.tabId !== null ? tabs.get(log.tabId) : undefined;
    const id = exercise?.id ?? tab?.id ?? null;
    const key = id !== null ? `${log.kind}:${id}` : `gone:${log.kind}:${log.name}`;
    const group = groups.get(key);
    if (group) {
      group.seconds += log.seconds;
      group.lastStart = Math.max(group.lastStart, log.startedAt);
    } else {
      const name = exercise?.name ?? tab?.title ?? log.name;
      groups.set(key, { key, kind: log.kind, name, id, seconds: log.seconds, lastStart: log.startedAt });
    }
  }
  return [...groups.values()]
    .filter((group) => group.seconds >= 60)
    .sort((a, b) => b.seconds - a.seconds || b.lastStart - a.lastStart)
    .slice(0, limit);
}

function compareEntries(a: ProgressEntryWithExercise, b: ProgressEntryWithExercise): number {
  return a.recordedAt - b.recordedAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

export function entriesByExercise(entries: readonly ProgressEntryWithExercise[]): Map<string, ProgressEntryWithExercise[]> {
  const byExercise = new Map<string, ProgressEntryWithExercise[]>();
  for (const entry of entries) {
    const list = byExercise.get(entry.exerciseId);
    if (list) list.push(entry);
    else byExercise.set(entry.exerciseId, [entry]);
  }
  for (const list of byExercise.values()) list.sort(compareEntries);
  return byExercise;
}

export function gainCurve(entries: readonly ProgressEntryWithExercise[], first: number): number[] {
  let best: number | null = null;
  const curve: number[] = [];
  for (const entry of entries) {
    if (entry.rating !== "good") continue;
    const inside = entry.recordedAt >= first;
    if (inside && curve.length === 0) curve.push(best ?? entry.bpm);
    if (best === null || entry.bpm > best) {
      best = entry.bpm;
      if (inside && entry.bpm > curve[curve.length - 1]!) curve.push(entry.bpm);
    }
  }
  return curve;
}

function itemKey(log: PracticeLog): string {
  if (log.exerciseId !== null) return `e:${log.exerciseId}`;
  if (log.tabId !== null) return `t:${log.tabId}`;
  return `k:${log.kind}:${log.name}`;
}

// The day's logs merged into sessions of one item with gaps under five minutes; each exercise
// session carries the last rating recorded before that exercise's next session of the day.
export function daySessions(
  dayLogs: readonly PracticeLog[],
  day: number,
  entries: ReadonlyMap<string, ProgressEntryWithExercise[]>,
): Session[] {
  const ordered = [...dayLogs].sort((a, b) => a.startedAt - b.startedAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const all: (Session & { key: string })[] = [];
  for (const log of ordered) {
    const key = itemKey(log);
    const last = all[all.length - 1];
    const end = log.startedAt + log.seconds * 1000;
    if (last && last.key === key && log.startedAt - last.end < sessionGap) {
      last.end = end;
      last.seconds += log.seconds;
    } else {
      all.push({
        key,
        kind: kindOf(log),
        name: log.name,
        exerciseId: log.exerciseId,
        tabId: log.tabId,
        start: log.startedAt,
        end,
        seconds: log.seconds,
        rating: null,
      });
    }
  }
  const midnight = addDays(day, 1);
  all.forEach((session, index) => {
    if (session.exerciseId === null) return;
    const next = all.slice(index + 1).find((other) => other.exerciseId === session.exerciseId);
    const until = next ? next.start : midnight;
    let found: ProgressEntryWithExercise | null = null;
    for (const entry of entries.get(session.exerciseId) ?? [])
      if (entry.recordedAt >= session.start && entry.recordedAt < until) found = entry;
    session.rating = found ? { rating: found.rating, bpm: found.bpm } : null;
  });
  return all.filter((session) => session.seconds >= 60).map(({ key: _key, ...session }) => session);
}

export function resolvePick(period: Period, held: HeldPick | null, today: number): Pick {
  const current = monthOf(today);
  if (held?.pick.kind === "day") return held.pick.day === held.madeOn ? { kind: "day", day: today } : held.pick;
  if (held?.pick.kind === "month" && period === "year")
    return sameMonth(held.pick.month, monthOf(held.madeOn)) ? { kind: "month", month: current } : held.pick;
  return period === "year" ? { kind: "month", month: current } : { kind: "day", day: today };
}

function pickHolds(pick: Pick, column: Pick): boolean {
  if (column.kind === "day") return pick.kind === "day" && pick.day === column.day;
  return pick.kind === "month" ? sameMonth(pick.month, column.month) : sameMonth(monthOf(pick.day), column.month);
}

export function pickEquals(a: Pick, b: Pick): boolean {
  return a.kind === "day" ? b.kind === "day" && a.day === b.day : b.kind === "month" && sameMonth(a.month, b.month);
}

// ArrowLeft/ArrowRight in the chart: to the neighbour, stopping at the ends; from a pick of the
// other kind, to the column holding it or else the first.
export function chartMove(columns: readonly Pick[], pick: Pick, step: -1 | 1): Pick {
  const at = columns.findIndex((column) => pickEquals(column, pick));
  if (at < 0) return columns.find((column) => pickHolds(pick, column)) ?? columns[0] ?? pick;
  return columns[Math.min(columns.length - 1, Math.max(0, at + step))]!;
}

// Arrows in the calendar move by a week or a day; a move leaving the calendar is ignored.
export function calendarMove(pick: Pick, days: number, first: number, today: number): Pick {
  const from = pick.kind === "day" ? pick.day : Math.min(today, Math.max(first, monthEnd(pick.month)));
  if (pick.kind === "month") return { kind: "day", day: from };
  const to = addDays(from, days);
  return to < first || to > today ? pick : { kind: "day", day: to };
}

export function calendarFirst(today: number): number {
  return addDays(weekStartOf(today), -52 * 7);
}

export function buildProgress({ logs, entries, exercises, tabs, now, period, held }: ProgressInputs): ProgressModel {
  const today = dayOf(now);
  const days = groupDays(logs);
  const first = periodFirst(period, today);
  const current = sumDays(days, first, today);
  let previous: number | null = null;
  if (period !== "year") {
    const length = period === "week" ? 7 : 30;
    const before = sumDays(days, addDays(first, -length), addDays(first, -1)).seconds;
    previous = before > 0 ? before : null;
  }
  const { current: currentRun, longest: longestRun } = runs(new Set(days.keys()), today);

  const percents = largestRemainder(current.kinds);
  const shares = kinds
    .map((kind, index) => ({ kind, seconds: current.kinds[index]!, percent: percents[index]! }))
    .filter((share) => share.seconds > 0);

  const exerciseMap = new Map(exercises.map((exercise) => [exercise.id, exercise]));
  const tabMap = new Map(tabs.map((tab) => [tab.id, tab]));
  const byExercise = entriesByExercise(entries);

  const gains: Gain[] = [];
  const reached: Reached[] = [];
  const lastEntryAt = new Map<string, number>();
  for (const exercise of exercises) {
    const list = byExercise.get(exercise.id) ?? [];
    const curve = gainCurve(list, first);
    if (curve.length >= 2) gains.push({ exercise, curve, gain: curve[curve.length - 1]! - curve[0]! });
    lastEntryAt.set(exercise.id, list[list.length - 1]?.recordedAt ?? 0);
    const hit = list.find((entry) => entry.rating === "good" && entry.bpm >= exercise.targetBpm);
    if (hit) reached.push({ exercise, at: hit.recordedAt });
  }
  gains.sort((a, b) => b.gain - a.gain || lastEntryAt.get(b.exercise.id)! - lastEntryAt.get(a.exercise.id)!);
  reached.sort((a, b) => b.at - a.at);

  const columnPicks: Pick[] = [];
  const columnData: { seconds: number; kinds: KindSeconds }[] = [];
  if (period === "year") {
    for (let index = 0; index < 12; index += 1) {
      const month = addMonths(monthOf(first), index);
      columnPicks.push({ kind: "month", month });
      columnData.push(sumDays(days, monthStart(month), Math.min(today, monthEnd(month))));
    }
  } else {
    for (let day = first; day <= today; day = addDays(day, 1)) {
      columnPicks.push({ kind: "day", day });
      const data = days.get(day);
      columnData.push(data ? { seconds: data.seconds, kinds: data.kinds } : { seconds: 0, kinds: [0, 0, 0, 0] });
    }
  }
  const top = scaleTop(Math.max(0, ...columnData.map((data) => data.seconds)));
  const columns = columnPicks.map((pick, index) => {
    const data = columnData[index]!;
    return { pick, ...data, height: columnHeight(data.seconds, top) };
  });
  const shown = [...days.keys()].some((day) => day !== today);

  let calendar: CalendarDay[][] | null = null;
  if (period === "year") {
    calendar = [];
    for (let week = calendarFirst(today); week <= today; week = addDays(week, 7)) {
      const column: CalendarDay[] = [];
      for (let offset = 0; offset < 7; offset += 1) {
        const day = addDays(week, offset);
        if (day > today) break;
        const seconds = days.get(day)?.seconds ?? 0;
        column.push({ day, seconds, level: calendarLevel(seconds) });
      }
      calendar.push(column);
    }
  }

  const pick = resolvePick(period, held, today);
  let panel: Panel;
  if (pick.kind === "day") {
    const data = days.get(pick.day);
    panel = {
      kind: "day",
      day: pick.day,
      today: pick.day === today,
      seconds: data?.seconds ?? 0,
      kinds: data?.kinds ?? [0, 0, 0, 0],
      sessions: data ? daySessions(data.logs, pick.day, byExercise) : [],
      practised: data !== undefined,
    };
  } else {
    const month = sumDays(days, monthStart(pick.month), Math.min(today, monthEnd(pick.month)));
    panel = {
      kind: "month",
      month: pick.month,
      seconds: month.seconds,
      days: month.count,
      kinds: month.kinds,
      most: mostPractised(month.logs, exerciseMap, tabMap, 6),
    };
  }

  return {
    empty: logs.length === 0,
    today,
    period,
    first,
    seconds: current.seconds,
    previous,
    daysPractised: current.count,
    currentRun,
    longestRun,
    shares,
    most: mostPractised(current.logs, exerciseMap, tabMap, 5),
    gains: gains.slice(0, 4),
    reached: reached.slice(0, 3),
    reachedCount: reached.length,
    exerciseCount: exercises.length,
    chart: { columns, top, shown },
    calendar,
    pick,
    panel,
  };
}
