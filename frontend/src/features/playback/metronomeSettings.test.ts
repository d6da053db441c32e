import { describe, expect, it, vi } from "vitest";
import {
  addTap,
  metronomeDefaults,
  metronomeLimits,
  metronomeSettingsOf,
  sanitizeMetronomeSettings,
  serialSaveQueue,
  setBeats,
  setRampStart,
  setRampTarget,
  snapToStep,
  tapBpm,
  toggleAccent,
} from "./metronomeSettings";

describe("metronome settings", () => {
  it.each([
    [73, metronomeLimits.skipPercent, 70], // 75 lies above the top of the grid
    [68, metronomeLimits.skipPercent, 70],
    [72, metronomeLimits.skipPercent, 70],
    [-4, metronomeLimits.skipPercent, 0],
    [300.4, metronomeLimits.bpm, 300],
    [29.5, metronomeLimits.bpm, 30],
  ])("snaps %s to %s", (value, limits, want) => {
    expect(snapToStep(value, limits)).toBe(want);
  });

  it("resizes accents with the beats, keeps ramps in order, and ignores accents out of range", () => {
    const four = { ...metronomeDefaults, accents: [true, false, true, false] };
    const six = setBeats(four, 6);
    expect(six.accents).toEqual([true, false, true, false, false, false]);
    expect(setBeats(six, 3).accents).toEqual([true, false, true]);
    expect(toggleAccent(four, 4)).toBe(four);
    expect(toggleAccent(four, 1).accents).toEqual([true, true, true, false]);
    expect(setRampStart({ ...four, ramp: { ...four.ramp, target: 120 } }, 150).ramp).toMatchObject({ start: 150, target: 150 });
    expect(setRampTarget({ ...four, ramp: { ...four.ramp, start: 80 } }, 60).ramp).toMatchObject({ start: 60, target: 60 });
  });

  it("sanitizes stored settings field by field", () => {
    const s = sanitizeMetronomeSettings({
      bpm: "120",
      beats: 3,
      accents: [true, 1],
      sound: "polka",
      ramp: { start: 200, target: 100 },
    });
    expect(s).toMatchObject({
      bpm: 100,
      beats: 3,
      accents: [true, false, false],
      sound: "click",
      ramp: { start: 200, target: 200 },
    });
    expect(sanitizeMetronomeSettings(null)).toEqual(metronomeDefaults);
    expect(sanitizeMetronomeSettings({ subdivision: "triplet", sound: "reggaeton-dembow" })).toMatchObject({
      subdivision: "triplet",
      sound: "reggaeton-dembow",
    });
  });

  it("times taps: three give a tempo, a long pause restarts, nine keep the last eight", () => {
    let taps = [0, 500, 1000].reduce<number[]>((t, at) => addTap(t, at), []);
    expect(tapBpm(taps)).toBe(120);
    taps = addTap(taps, 3500);
    expect(taps).toEqual([3500]);
    expect(tapBpm(taps)).toBeNull();
    const nine = Array.from({ length: 9 }, (_, i) => i * 400).reduce<number[]>((t, at) => addTap(t, at), []);
    expect(nine).toHaveLength(8);
    expect(tapBpm([5, 5, 5])).toBe(300);
  });
});

describe("metronomeSettingsOf", () => {
  it("sends the eight fields, the ramp only while it is on, and copies what it sends", () => {
    const settings = { ...metronomeDefaults, accents: [true, false, true, false], skipPercent: 15 };
    const off = metronomeSettingsOf(settings);
    expect(off).toEqual({
      bpm: 100,
      beats: 4,
      accents: [true, false, true, false],
      subdivision: "none",
      sound: "click",
      skipPercent: 15,
      ramp: null,
      countIn: true,
    });
    expect(off.accents).not.toBe(settings.accents);
    expect(metronomeSettingsOf({ ...settings, rampOn: true }).ramp).toEqual({ start: 80, target: 120, increase: 4, every: 4 });
  });
});

describe("the serial save queue", () => {
  it("writes one at a time, replaces a waiting value of the same tab, and keeps the order tabs first waited in", async () => {
    const written: string[] = [];
    const saved: string[] = [];
    let unblock: () => void = () => undefined;
    const failed = vi.fn();
    const queue = serialSaveQueue<string, number>(
      (id, value) => {
        written.push(`${id}=${value}`);
        if (value === 1) return new Promise<void>((resolve) => (unblock = resolve));
        if (value === 9) return Promise.reject(new Error("disk full"));
        return Promise.resolve();
      },
      { failed, settled: (id) => saved.push(id) },
    );
    queue.save("a", 1);
    queue.save("b", 2);
    queue.save("c", 9);
    queue.save("b", 3);
    queue.save("a", 4);
    unblock();
    await queue.idle();
    expect(written).toEqual(["a=1", "b=3", "c=9", "a=4"]);
    expect(saved).toEqual(["b", "a"]); // a's first write had a newer one waiting; c failed
    expect(failed).toHaveBeenCalledTimes(1);
    expect(queue.pending()).toBe(false);
  });
});
