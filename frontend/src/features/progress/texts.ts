// The Progress screen's dates and run texts, in English whatever the system's language.
import { monthNames, plural, weekdayName } from "../library";
import type { Month } from "./days";
import { periods, type Period } from "./buildProgress";

export const short = (name: string) => name.slice(0, 3);

function yearSuffix(date: Date, today: number): string {
  return date.getFullYear() === new Date(today).getFullYear() ? "" : ` ${date.getFullYear()}`;
}

export function longDay(day: number, today: number): string {
  const date = new Date(day);
  return `${weekdayName(date)}, ${date.getDate()} ${monthNames[date.getMonth()]}${yearSuffix(date, today)}`;
}

export function shortDay(day: number, today: number): string {
  const date = new Date(day);
  return `${short(weekdayName(date))} ${date.getDate()} ${short(monthNames[date.getMonth()]!)}${yearSuffix(date, today)}`;
}

export function dayMonth(at: number, today: number): string {
  const date = new Date(at);
  return `${date.getDate()} ${short(monthNames[date.getMonth()]!)}${yearSuffix(date, today)}`;
}

export function monthTitle({ year, month }: Month): string {
  return `${monthNames[month]} ${year}`;
}

export function runText(days: number): string {
  return plural(days, "day");
}

export function spanOf(period: Period): string {
  return periods.find((entry) => entry.value === period)!.span;
}

export function rangeText(period: Period, first: number, today: number): string {
  const from = new Date(first);
  const to = new Date(today);
  if (period === "year")
    return `${monthNames[from.getMonth()]} ${from.getFullYear()} – ${monthNames[to.getMonth()]} ${to.getFullYear()}`;
  const firstMonth =
    from.getMonth() === to.getMonth() && from.getFullYear() === to.getFullYear() ? "" : ` ${monthNames[from.getMonth()]}`;
  return `${from.getDate()}${firstMonth} – ${to.getDate()} ${monthNames[to.getMonth()]}`;
}

export function comparisonText(current: number, previous: number | null, period: Period): { arrow: string | null; text: string } {
  if (previous === null) return { arrow: null, text: `in ${spanOf(period)}` };
  const arrow = current >= previous ? "↑" : "↓";
  return {
    arrow: `${arrow} ${Math.round((Math.abs(current - previous) / previous) * 100)} %`,
    text: `vs the ${spanOf(period)} before`,
  };
}
