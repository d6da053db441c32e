import { describe, expect, it } from "vitest";
import { comparisonText, rangeText } from "./texts";
import { dayOf } from "./days";

const day = (year: number, month: number, date: number) => dayOf(new Date(year, month, date, 12).getTime());

describe("progress texts", () => {
  it.each([
    [600, 400, "week", "↑ 50 %", "vs the 7 days before"],
    [0, 400, "week", "↓ 100 %", "vs the 7 days before"],
    [10800, 7200, "month", "↑ 50 %", "vs the 30 days before"],
    [600, null, "week", null, "in 7 days"],
    [600, null, "year", null, "in 12 months"],
  ] as const)("%d against %j", (current, previous, period, arrow, text) => {
    expect(comparisonText(current, previous, period)).toEqual({ arrow, text });
  });

  it.each([
    ["week", day(2026, 11, 8), day(2026, 11, 14), "8 – 14 December"],
    ["week", day(2025, 11, 28), day(2026, 0, 3), "28 December – 3 January"],
    ["year", day(2025, 1, 1), day(2026, 0, 10), "February 2025 – January 2026"],
  ] as const)("%s range", (period, first, today, text) => {
    expect(rangeText(period, first, today)).toBe(text);
  });
});
