import { describe, expect, it } from "vitest";
import {
  centsText,
  frequencyText,
  meterFrame,
  needleAngle,
  noteFromHz,
  readingAfter,
  readingShown,
  smoothReading,
} from "./meter";

describe("the note of a frequency", () => {
  it.each([
    // hz, letter, sharp, cents text, needle degrees, in tune
    [440, "A", false, "0 Cents", 0, "in"],
    [445, "A", false, "+20 Cents", 35.2, "off"],
    [452, "A", false, "+47 Cents", 83.8, "off"],
    [453, "A", true, "\u221250 Cents", -89.3, "off"],
    [82.41, "E", false, "0 Cents", 0.12, "in"],
    [436, "A", false, "\u221216 Cents", -28.5, "off"],
    [27.5, "A", false, "0 Cents", 0, "in"],
  ])("%f Hz shows %s (sharp %s), %s, the needle at %f°, %s tune", (hz, letter, sharp, cents, degrees, tune) => {
    const view = meterFrame({ hz, endedAt: null }, 0, null, 0, false);
    expect(view).toMatchObject({ shown: "live", letter, sharp, cents, tune, frequency: `Hz ${Math.round(hz)}` });
    expect(view.angle).toBeCloseTo(degrees, 1);
  });

  it("rounds a half cent upwards and keeps the cents within -50..49", () => {
    const half = 440 * 2 ** (0.5 / 1200);
    expect(noteFromHz(half).cents).toBe(1);
    const fifty = 440 * 2 ** (50 / 1200);
    expect(noteFromHz(fifty)).toMatchObject({ letter: "A", sharp: true, cents: -50 });
  });

  it("clamps the needle at a quarter turn either way", () => {
    expect([needleAngle(60), needleAngle(-60), needleAngle(-50)]).toEqual([90, -90, -90]);
  });

  it("writes the texts with a true minus and an en dash for nothing", () => {
    expect([centsText(3), centsText(-3), centsText(0), centsText(null)]).toEqual([
      "+3 Cents",
      "\u22123 Cents",
      "0 Cents",
      "\u2013 Cents",
    ]);
    expect([frequencyText(110.4), frequencyText(null)]).toEqual(["Hz 110", "Hz \u2013"]);
  });
});

describe("the reading record", () => {
  it("holds an ended reading for two seconds, dimmed, then empties", () => {
    let record = readingAfter(null, 110, 0);
    expect(readingShown(record, 10)).toEqual({ kind: "live", hz: 110 });
    record = readingAfter(record, null, 1000);
    expect(readingShown(record, 2999)).toEqual({ kind: "held", hz: 110 });
    expect(readingShown(record, 3000)).toEqual({ kind: "empty" });
    // a second end keeps the first end's time; a new pitch replaces the record
    expect(readingAfter(record, null, 2500)).toBe(record);
    expect(readingAfter(null, null, 5)).toBeNull();
    expect(readingAfter(record, 220, 4000)).toEqual({ hz: 220, endedAt: null });
  });

  it("is never in tune while held, and shows nothing once empty", () => {
    const held = meterFrame({ hz: 440, endedAt: 0 }, 100, 0, 16, false);
    expect(held).toMatchObject({ shown: "held", letter: "A", tune: "off" });
    const empty = meterFrame({ hz: 440, endedAt: 0 }, 2000, 12, 16, false);
    expect(empty).toEqual({
      shown: "empty",
      letter: "",
      sharp: false,
      frequency: "Hz \u2013",
      cents: "\u2013 Cents",
      tune: "off",
      angle: null,
    });
  });
});

describe("the needle's easing", () => {
  it("covers 95 % of the way in 100 ms, or all of it with reduced motion", () => {
    expect(smoothReading(0, 40, 100, false)).toBeCloseTo(38, 6);
    expect(smoothReading(0, 40, 0, false)).toBe(0);
    expect(smoothReading(0, 40, 16, true)).toBe(40);
  });

  it("places the needle at once on a first note and snaps within 0.01° of the target", () => {
    const record = { hz: 440, endedAt: null };
    expect(meterFrame(record, 0, null, 16, false).angle).toBe(0);
    expect(meterFrame(record, 0, 30, 16, false).angle).toBeGreaterThan(1);
    expect(meterFrame(record, 0, 0.009, 16, false).angle).toBe(0);
  });
});
