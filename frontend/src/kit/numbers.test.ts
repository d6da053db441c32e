import { describe, expect, it } from "vitest";
import { dragStep, minutesSeconds, parseNumber, readMinutesSeconds, snapToStep, type Drag } from "./numbers";

describe("snapping to the step grid", () => {
  it.each([
    [{ min: 0, max: 100, step: 30 }, 100, 90],
    [{ min: 0, max: 100, step: 30 }, 44, 30],
    [{ min: 0, max: 100, step: 30 }, 46, 60],
    [{ min: 0, max: 100, step: 30 }, 45, 60],
    [{ min: 0, max: 100, step: 30 }, -5, 0],
    [{ min: 40, max: 300, step: 5 }, 122, 120],
    [{ min: 0, max: 1, step: 0.1 }, 0.3, 0.3],
    [{ min: 0, max: 1, step: 0.1 }, 0.29, 0.3],
    [{ min: 0.7, max: 1.3, step: 0.1 }, 1.3, 1.3],
    [{ min: 0.7, max: 1.3, step: 0.1 }, 0.96, 1],
    [{ min: 0, max: 2, step: 0.05 }, 1.15, 1.15],
  ])("%j snaps %d to %d", (range, value, snapped) => {
    expect(snapToStep(value, range)).toBe(snapped);
  });

  it("writes decimal grid points without binary noise", () => {
    const range = { min: 0, max: 10, step: 0.1 };
    for (let tenths = 0; tenths <= 100; tenths++) {
      const snapped = snapToStep(tenths / 10 + 0.01, range);
      expect(String(snapped)).toBe(String(tenths / 10));
    }
  });
});

describe("reading typed numbers", () => {
  const range = { min: 20, max: 300, step: 1 };
  it.each([
    ["abc", 120],
    ["   ", 120],
    ["", 120],
    [" 98.6 ", 99],
    ["1000", 300],
    ["Infinity", 120],
  ])("%j against 120 gives %d", (text, value) => {
    expect(parseNumber(text, 120, range)).toBe(value);
  });

  it("reads durations through the caller's reader", () => {
    expect(parseNumber("1:30", 60, { min: 0, max: 600, step: 1 }, readMinutesSeconds)).toBe(90);
  });
});

describe("durations", () => {
  it.each([
    [30, "0:30"],
    [0, "0:00"],
    [59.6, "1:00"],
    [-4, "0:00"],
    [3725, "62:05"],
  ])("%d seconds read %s", (seconds, text) => {
    expect(minutesSeconds(seconds)).toBe(text);
  });

  it.each([
    ["1:30", 90],
    [" 0:05 ", 5],
    ["1:60", NaN],
    ["1:5", NaN],
    ["45", 45],
  ])("%j is %d seconds", (text, seconds) => {
    expect(readMinutesSeconds(text)).toBe(seconds);
  });
});

describe("dragging", () => {
  it("turns distance from the press into whole steps, holding through small reversals", () => {
    const range = { min: 0, max: 100, step: 1 };
    let drag: Drag = { value: 50, used: 0 };
    const seen: number[] = [];
    for (const distance of [11, 12, 30, 20, 11]) {
      drag = dragStep(drag, distance, range, 12);
      seen.push(drag.value);
    }
    expect(seen).toEqual([50, 51, 52, 52, 51]);
  });

  it("uses up movement past a bound, so reversing moves again after one step's distance", () => {
    const range = { min: 0, max: 10, step: 1 };
    let drag: Drag = { value: 9, used: 0 };
    drag = dragStep(drag, 60, range, 12);
    expect(drag).toEqual({ value: 10, used: 60 });
    drag = dragStep(drag, 50, range, 12);
    expect(drag.value).toBe(10);
    drag = dragStep(drag, 48, range, 12);
    expect(drag.value).toBe(9);
  });
});
