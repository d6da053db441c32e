import { describe, expect, it } from "vitest";
import type { Preset } from "../../bridge/records";
import { metronomeDefaults, type MetronomeSettings } from "../playback";
import {
  heldSteps,
  holdFrame,
  metronomeKey,
  presetEdited,
  presetFields,
  presetName,
  presetSummary,
  reduceMetronome,
  saveKind,
  settingsOfPreset,
  stopwatchText,
  type KeyContext,
  type MetronomeTransport,
  type TransportEvent,
} from "./model";

const stopped: MetronomeTransport = { phase: "stopped", accumulatedMs: 5000 };
const playing: MetronomeTransport = { phase: "playing", accumulatedMs: 5000 };
const countingIn: MetronomeTransport = { phase: "countingIn", accumulatedMs: 5000 };

describe("the metronome's transport", () => {
  it.each<[string, MetronomeTransport, TransportEvent, MetronomeTransport, string | null]>([
    ["play", stopped, { type: "main", countIn: false, playedMs: 0 }, { phase: "playing", accumulatedMs: 5000 }, "start"],
    ["play with count-in", stopped, { type: "main", countIn: true, playedMs: 0 }, countingIn, "start"],
    ["stop", playing, { type: "main", countIn: true, playedMs: 2000 }, { phase: "stopped", accumulatedMs: 7000 }, "stop"],
    ["cancel a count-in", countingIn, { type: "main", countIn: true, playedMs: -1500 }, stopped, "stop"],
    ["reset while stopped", stopped, { type: "reset", playedMs: 0 }, { phase: "stopped", accumulatedMs: 0 }, null],
    ["reset while playing", playing, { type: "reset", playedMs: 42000 }, { phase: "playing", accumulatedMs: -42000 }, null],
    ["leave while playing", playing, { type: "leave" }, { phase: "stopped", accumulatedMs: 0 }, "stop"],
    ["leave while counting in", countingIn, { type: "leave" }, { phase: "stopped", accumulatedMs: 0 }, "stop"],
    ["leave while stopped", stopped, { type: "leave" }, { phase: "stopped", accumulatedMs: 0 }, null],
    ["count-in over", countingIn, { type: "countInEnded" }, playing, null],
    ["count-in over while playing", playing, { type: "countInEnded" }, playing, null],
    ["count-in over while stopped", stopped, { type: "countInEnded" }, stopped, null],
    ["the engine stopped", playing, { type: "engineStopped", playedMs: 3000 }, { phase: "stopped", accumulatedMs: 8000 }, null],
    ["the engine stopped, stopped", stopped, { type: "engineStopped", playedMs: 3000 }, stopped, null],
    ["a start that failed", countingIn, { type: "startFailed" }, stopped, null],
    [
      "a preset while playing",
      playing,
      { type: "restart", countIn: true, playedMs: 1000 },
      { ...countingIn, accumulatedMs: 6000 },
      "start",
    ],
    ["a preset while stopped", stopped, { type: "restart", countIn: true, playedMs: 1000 }, stopped, null],
  ])("%s", (_, from, event, to, effect) => {
    expect(reduceMetronome(from, event)).toEqual({ transport: to, effect });
  });

  it("reads 00:00 right after a reset at 42 s, and 00:10 when stopped ten seconds later", () => {
    const reset = reduceMetronome({ phase: "playing", accumulatedMs: 0 }, { type: "reset", playedMs: 42000 }).transport;
    expect(stopwatchText(reset.accumulatedMs + 42000)).toBe("00:00");
    const stoppedLater = reduceMetronome(reset, { type: "main", countIn: false, playedMs: 52000 }).transport;
    expect(stopwatchText(stoppedLater.accumulatedMs)).toBe("00:10");
  });

  it.each([
    [0, "00:00"],
    [999, "00:00"],
    [61_500, "01:01"],
    [3_599_999, "59:59"],
    [3_605_000, "1:00:05"],
    [-20, "00:00"],
  ])("shows %d ms as %s", (ms, text) => {
    expect(stopwatchText(ms)).toBe(text);
  });
});

describe("the metronome's keys", () => {
  const at = (more: Partial<KeyContext> = {}): KeyContext => ({ phase: "stopped", rampOn: false, focus: "other", ...more });
  it.each<[string, boolean, KeyContext, ReturnType<typeof metronomeKey>]>([
    [" ", false, at(), { kind: "main" }],
    [" ", false, at({ phase: "playing" }), { kind: "main" }],
    ["ArrowUp", false, at(), { kind: "tempo", delta: 1 }],
    ["ArrowDown", false, at(), { kind: "tempo", delta: -1 }],
    ["ArrowUp", true, at(), { kind: "tempo", delta: 5 }],
    ["ArrowDown", true, at({ phase: "playing" }), { kind: "tempo", delta: -5 }],
    ["ArrowUp", false, at({ rampOn: true }), null],
    ["ArrowUp", false, at({ focus: "slider" }), null],
    ["t", false, at(), { kind: "tap" }],
    ["T", true, at(), { kind: "tap" }],
    ["t", false, at({ rampOn: true }), null],
    ["c", false, at(), { kind: "countIn" }],
    ["C", true, at(), { kind: "countIn" }],
    ["c", false, at({ phase: "playing" }), null],
    ["Escape", false, at({ phase: "countingIn" }), { kind: "cancel" }],
    ["Escape", false, at({ phase: "playing" }), null],
    [" ", false, at({ focus: "text" }), null],
    ["c", false, at({ focus: "text" }), null],
    [" ", false, at({ focus: "slider" }), { kind: "main" }],
    ["Enter", false, at(), null],
    ["x", false, at(), null],
  ])("%j (Shift %s) in %j", (key, shift, context, action) => {
    expect(metronomeKey(key, shift, context)).toEqual(action);
  });
});

describe("a held tempo arrow", () => {
  it.each([
    [0, 1],
    [349, 1],
    [350, 1],
    [517, 2], // 6 steps a second, plus the growth, from the pause on
    [850, 1 + Math.floor(6 * 0.5 + 9 * 0.25)],
    [1350, 16],
    [350 + 34_000 / 18, 1 + Math.floor(6 * (34 / 18) + 9 * (34 / 18) ** 2)], // 40 a second from here
    [350 + 34_000 / 18 + 1000, 1 + Math.floor(6 * (34 / 18) + 9 * (34 / 18) ** 2 + 40)],
  ])("has made its steps after %d ms", (ms, steps) => {
    expect(heldSteps(ms)).toBe(steps);
  });

  it("never runs backwards, and its rate reaches 40 steps a second without a jump", () => {
    let last = 0;
    for (let ms = 0; ms < 6000; ms += 7) {
      const steps = heldSteps(ms);
      expect(steps).toBeGreaterThanOrEqual(last);
      last = steps;
    }
    const knee = 350 + 34_000 / 18;
    expect(heldSteps(knee + 100) - heldSteps(knee)).toBeGreaterThanOrEqual(3);
    expect(heldSteps(knee + 100) - heldSteps(knee)).toBeLessThanOrEqual(5);
  });

  it("adds the steps due since the last frame, within the tempo limits", () => {
    const held = { key: "ArrowUp", delta: 1, since: 1000, taken: 1 };
    expect(holdFrame(held, 101, 1200)).toEqual({ bpm: 101, taken: 1 });
    expect(holdFrame(held, 101, 2350)).toEqual({ bpm: 116, taken: 16 });
    expect(holdFrame({ ...held, delta: -5 }, 40, 2350)).toEqual({ bpm: 30, taken: 16 });
  });
});

const preset = (more: Partial<Preset> = {}): Preset => ({
  id: "p1",
  folderId: null,
  name: "Warm-up",
  favorite: false,
  createdAt: 0,
  lastPlayedAt: null,
  ...presetFields(metronomeDefaults),
  ...more,
});

describe("presets", () => {
  it.each<[string, Preset | null, string, "update" | "new" | null]>([
    ["the active preset's name", preset(), "Warm-up", "update"],
    ["with trailing blanks", preset(), "  Warm-up   ", "update"],
    ["another name", preset(), "Warm-up 2", "new"],
    ["no active preset", null, "Warm-up", "new"],
    ["a blank name", preset(), "   ", null],
    ["an empty name", null, "", null],
  ])("saving under %s", (_, active, name, kind) => {
    expect(saveKind(name, active)).toBe(kind);
  });

  it("keeps the first 38 characters of a long name, trimmed again", () => {
    const fifty = "a".repeat(50);
    expect(presetName(fifty)).toBe("a".repeat(38));
    expect(presetName(` ${"b".repeat(37)} tail`)).toBe("b".repeat(37));
    expect(presetName("🥁".repeat(40))).toBe("🥁".repeat(38));
  });

  it("opens with the current skip percentage, and a stored accent list cut to its beats", () => {
    const settings = settingsOfPreset(preset({ beats: 4, accents: [true, false, true, false, true], bpm: 140 }), 25);
    expect(settings).toMatchObject({ bpm: 140, beats: 4, accents: [true, false, true, false], skipPercent: 25 });
  });

  const current: MetronomeSettings = { ...metronomeDefaults, accents: [true, false, false, false] };
  it.each<[string, Partial<MetronomeSettings>, boolean]>([
    ["nothing", {}, false],
    ["the skip percentage", { skipPercent: 30 }, false],
    ["the tempo", { bpm: 101 }, true],
    ["the beats", { beats: 3, accents: [true, false, false] }, true],
    ["the sound", { sound: "punk-skate-beat" }, true],
    ["the subdivision", { subdivision: "triplet" }, true],
    ["the count-in", { countIn: false }, true],
    ["the ramp switch", { rampOn: true }, true],
    ["the ramp's step", { ramp: { ...current.ramp, every: 8 } }, true],
    ["an accent", { accents: [true, true, false, false] }, true],
  ])("counts as edited after changing %s: %s", (_, change, edited) => {
    expect(presetEdited({ ...current, ...change }, preset())).toBe(edited);
  });

  it.each<[Partial<Preset>, string]>([
    [{ bpm: 92 }, "92 BPM · 4 beats · Click"],
    [{ subdivision: "eighth", beats: 3 }, "100 BPM · 3 beats · 8th notes"],
    [{ subdivision: "triplet", rampOn: true }, "Ramp 80 → 120 · 4 beats · Triplets"],
    [{ sound: "reggaeton-dembow" }, "100 BPM · Reggaeton Dembow"],
  ])("sums up %j as %s", (fields, text) => {
    expect(presetSummary(preset(fields))).toBe(text);
  });
});
