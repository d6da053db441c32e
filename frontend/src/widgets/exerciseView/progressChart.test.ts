import { describe, expect, it } from "vitest";
import type { ProgressEntry } from "../../bridge/records";
import { plotArea, progressChart, progressHue, timeLeftText, timerText } from "./progressChart";

const entry = (bpm: number, recordedAt: number): ProgressEntry => ({
  id: `${bpm}-${recordedAt}`,
  recordedAt,
  bpm,
  rating: "good",
  seconds: 60,
});

describe("the progress pictures", () => {
  it.each([
    [60, 120, 0],
    [90, 120, 60],
    [120, 120, 120],
    [150, 120, 120],
    [50, 0, 0],
  ])("%i against %i has hue %i", (value, target, hue) => {
    expect(progressHue(value, target)).toBe(hue);
  });

  it("spans 10 bpm around a single entry at its target, with its dot in the middle", () => {
    const chart = progressChart([entry(100, Date.UTC(2026, 2, 5, 12))], 100);
    expect([chart.lo, chart.hi]).toEqual([95, 105]);
    expect(chart.dots[0]!.x).toBe(plotArea.width / 2);
    expect(chart.dots[0]!.y).toBeCloseTo(chart.targetY);
    expect(chart.yTicks.map((t) => t.value)).toEqual([95, 100, 105]);
  });

  // nine noons between the first and last entry, thinned to every third
  it("picks a tick step with at most three multiples, and thins the days", () => {
    const day = 24 * 3600 * 1000;
    const start = new Date(2026, 2, 1, 9).getTime();
    const chart = progressChart(
      Array.from({ length: 10 }, (_, k) => entry(60 + k * 10, start + k * day)),
      120,
    );
    expect(chart.yTicks.map((t) => t.value)).toEqual([100, 150]);
    expect(chart.xTicks.map((t) => t.label)).toEqual(["1 Mar", "4 Mar", "7 Mar"]);
  });

  it.each([
    [0, "00:00", "0:00"],
    [59_001, "00:59", "1:00"],
    [3_723_000, "1:02:03", "62:03"],
  ])("%i ms shows as %s, and as %s left", (ms, timer, left) => {
    expect(timerText(ms)).toBe(timer);
    expect(timeLeftText(ms)).toBe(left);
  });
});
