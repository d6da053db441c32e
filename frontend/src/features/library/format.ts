// Small texts and figures that several library screens share.
import type { Exercise, Rating, Routine } from "../../bridge/records";

const minute = 60_000;
const hour = 60 * minute;
const day = 24 * hour;

export function relativeTime(at: number, now: number): string {
  const d = Math.max(0, now - at);
  if (d < minute) return "now";
  if (d < hour) return `${Math.floor(d / minute)} min. ago`;
  if (d < day) return `${Math.floor(d / hour)} hr. ago`;
  const days = Math.floor(d / day);
  if (days < 7) return days === 1 ? "1 day ago" : `${days} days ago`;
  if (days < 30) return `${Math.floor(days / 7)} wk. ago`;
  if (days < 365) return `${Math.floor(days / 30)} mo. ago`;
  return `${Math.floor(days / 365)} yr. ago`;
}

export function plural(count: number, word: string): string {
  return `${count} ${count === 1 ? word : `${word}s`}`;
}

// How close an exercise is to its target: none until it was played Good once.
export function targetFraction(exercise: Pick<Exercise, "bestGoodBpm" | "targetBpm">): number | null {
  if (exercise.bestGoodBpm === null || !(exercise.targetBpm > 0)) return null;
  return Math.min(1, exercise.bestGoodBpm / exercise.targetBpm);
}

export function ringPercent(fraction: number | null): string {
  return `${fraction === null ? 0 : Math.round(fraction * 100)}%`;
}

// Red up to half the target, green at it.
export function ringColour(fraction: number | null): string | null {
  if (fraction === null) return null;
  const hue = Math.round(120 * Math.min(1, Math.max(0, (fraction - 0.5) / 0.5)));
  return `hsl(${hue} 72% 56%)`;
}

export function ringTooltip(fraction: number | null): string {
  return fraction === null ? "Not played Good yet" : `Played Good at ${ringPercent(fraction)} of target speed`;
}

export const ratingNames: Record<Rating, string> = { good: "Good", medium: "Medium", bad: "Bad" };

export function routineSummary(routine: Pick<Routine, "steps" | "lastRunAt">, now: number): string {
  const minutes = routine.steps.reduce((sum, step) => sum + step.minutes, 0);
  const text = `${plural(routine.steps.length, "exercise")} · ${minutes} min`;
  return routine.lastRunAt === null ? text : `${text} · ${relativeTime(routine.lastRunAt, now)}`;
}

// Bars are stored from 0 and shown from 1.
export function barsText(first: number, last: number): string {
  return first === last ? `Bar ${first + 1}` : `Bars ${first + 1}–${last + 1}`;
}

export function capitalised(word: string): string {
  return word.charAt(0).toUpperCase() + word.slice(1);
}

export function deleteTitle(noun: string | null): string {
  return noun === null ? "Delete Folder?" : `Delete ${capitalised(noun)}?`;
}

export function deleteItemText(name: string, note: string | null): string {
  return [`Permanently deletes “${name}”.`, note, "This can’t be undone."].filter(Boolean).join(" ");
}

export function folderItemsPhrase(count: number, noun: string): string {
  return count === 1 ? `the ${noun} in it` : `the ${count} ${noun}s in it`;
}

export function deleteFolderText(
  folderName: string,
  count: number,
  noun: string,
  alsoItems: boolean,
  note: string | null,
): string {
  const folder = `the folder “${folderName}”`;
  if (count === 0) return `Deletes ${folder}.`;
  if (!alsoItems) {
    return count === 1
      ? `Deletes ${folder}. The ${noun} in it is not deleted; it stays in All.`
      : `Deletes ${folder}. The ${count} ${noun}s in it are not deleted; they stay in All.`;
  }
  return [`Deletes ${folder} and ${folderItemsPhrase(count, noun)}.`, note, "This can’t be undone."].filter(Boolean).join(" ");
}

// The exercises list's notes on routines that lose a step.
export function exerciseDeleteNote(routineCount: number): string | null {
  if (routineCount <= 0) return null;
  return `It is also removed from ${plural(routineCount, "routine")}.`;
}

export function exerciseFolderDeleteNote(inRoutines: number): string | null {
  if (inRoutines <= 0) return null;
  return inRoutines === 1
    ? "One of them is also removed from its routines."
    : `${inRoutines} of them are also removed from their routines.`;
}

export function formatPracticeTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  if (whole < 3600) return `${Math.floor(whole / 60)}min`;
  return `${Math.floor(whole / 3600)}:${String(Math.floor((whole % 3600) / 60)).padStart(2, "0")}h`;
}

const weekdays = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
export const monthNames = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];

export function weekdayName(date: Date): string {
  return weekdays[date.getDay()]!;
}
