// What the home page offers, from the library lists and the last 7 days of practice.
import type { Exercise, PracticeLog, Preset, Routine, Tab } from "../../bridge/records";
import { monthNames, targetFraction, weekdayName } from "../library";

export type Hero = { kind: "exercise"; item: Exercise; at: number } | { kind: "tab"; item: Tab; at: number };

export type RecentItem =
  | { kind: "tab"; item: Tab; at: number }
  | { kind: "exercise"; item: Exercise; at: number }
  | { kind: "routine"; item: Routine; at: number }
  | { kind: "preset"; item: Preset; at: number };

export interface AlmostThere {
  exercise: Exercise;
  fraction: number;
}

export interface TodayModel {
  practice: { today: number; week: number } | null;
  hero: Hero | null;
  routine: Routine | null;
  recent: RecentItem[];
  almost: AlmostThere[];
  start: boolean;
}

export interface TodayInputs {
  tabs: readonly Tab[];
  exercises: readonly Exercise[];
  routines: readonly Routine[];
  presets: readonly Preset[];
  logs: readonly PracticeLog[];
  now: number;
}

export function localMidnight(at: number): number {
  const date = new Date(at);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// Today and the six days before it.
export function weekStart(now: number): number {
  const date = new Date(now);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() - 6).getTime();
}

// The first of the latest wins a tie.
function latest<T>(items: readonly T[], at: (item: T) => number | null): T | null {
  let best: T | null = null;
  let bestAt = -Infinity;
  for (const item of items) {
    const time = at(item);
    if (time !== null && time > bestAt) {
      best = item;
      bestAt = time;
    }
  }
  return best;
}

export function buildToday({ tabs, exercises, routines, presets, logs, now }: TodayInputs): TodayModel {
  const midnight = localMidnight(now);
  const since = weekStart(now);
  let today = 0;
  let week = 0;
  for (const log of logs) {
    if (log.startedAt >= since) week += log.seconds;
    if (log.startedAt >= midnight) today += log.seconds;
  }

  const exercise = latest(exercises, (item) => item.lastPlayedAt);
  const tab = latest(tabs, (item) => item.lastPlayedAt);
  let hero: Hero | null = null;
  if (tab && (!exercise || tab.lastPlayedAt! > exercise.lastPlayedAt!)) hero = { kind: "tab", item: tab, at: tab.lastPlayedAt! };
  else if (exercise) hero = { kind: "exercise", item: exercise, at: exercise.lastPlayedAt! };

  const lastRoutine = latest(routines, (item) => item.lastRunAt);
  const routine = lastRoutine && lastRoutine.steps.length > 0 ? lastRoutine : null;

  const recent: RecentItem[] = [];
  for (const item of tabs)
    if (item.lastPlayedAt !== null && item !== hero?.item) recent.push({ kind: "tab", item, at: item.lastPlayedAt });
  for (const item of exercises)
    if (item.lastPlayedAt !== null && item !== hero?.item) recent.push({ kind: "exercise", item, at: item.lastPlayedAt });
  for (const item of routines)
    if (item.lastRunAt !== null && item.steps.length > 0 && item !== routine)
      recent.push({ kind: "routine", item, at: item.lastRunAt });
  for (const item of presets) if (item.lastPlayedAt !== null) recent.push({ kind: "preset", item, at: item.lastPlayedAt });
  recent.sort((a, b) => b.at - a.at);
  recent.length = Math.min(recent.length, 4);

  const almost = exercises
    .filter((item) => item !== hero?.item)
    .map((item) => ({ exercise: item, fraction: targetFraction(item) }))
    .filter((entry): entry is AlmostThere => entry.fraction !== null && entry.fraction >= 0.8 && entry.fraction < 1)
    .sort((a, b) => b.fraction - a.fraction || (b.exercise.lastPlayedAt ?? 0) - (a.exercise.lastPlayedAt ?? 0))
    .slice(0, 3);

  const recentIds = new Set(recent.filter((entry) => entry.kind === "exercise").map((entry) => entry.item.id));
  const count =
    (hero ? 1 : 0) + (routine ? 1 : 0) + recent.length + almost.filter((entry) => !recentIds.has(entry.exercise.id)).length;

  return { practice: week === 0 ? null : { today, week }, hero, routine, recent, almost, start: count < 3 };
}

export function greeting(hour: number): string {
  if (hour >= 5 && hour < 12) return "Good morning";
  if (hour >= 12 && hour < 18) return "Good afternoon";
  return "Good evening";
}

export function todayDate(now: number): string {
  const date = new Date(now);
  return `${weekdayName(date)}, ${date.getDate()} ${monthNames[date.getMonth()]}`;
}
