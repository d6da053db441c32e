import { describe, expect, it } from "vitest";
import type { Preset, Routine } from "../../bridge/records";
import { exercise, tab } from "../../test/records";
import { buildToday, greeting, type TodayInputs } from "./buildToday";
import { contentLine } from "./texts";

const now = new Date(2026, 11, 14, 10, 0).getTime();
const minute = 60_000;

const routine = (id: string, lastRunAt: number | null, steps = 1): Routine => ({
  id,
  name: `Routine ${id}`,
  favorite: false,
  createdAt: 0,
  lastRunAt,
  steps: Array.from({ length: steps }, (_, index) => ({ id: `${id}-${index}`, exerciseId: "e", minutes: 5 })),
});

const preset = (id: string, lastPlayedAt: number | null): Preset => ({ id, lastPlayedAt }) as Preset;

const inputs = (over: Partial<TodayInputs>): TodayInputs => ({
  tabs: [],
  exercises: [],
  routines: [],
  presets: [],
  logs: [],
  now,
  ...over,
});

describe("buildToday", () => {
  it("makes the exercise the hero on a tie and the tab only when strictly later", () => {
    expect(buildToday(inputs({ tabs: [tab("t", now)], exercises: [exercise("e", now)] })).hero?.kind).toBe("exercise");
    expect(buildToday(inputs({ tabs: [tab("t", now + 1)], exercises: [exercise("e", now)] })).hero?.kind).toBe("tab");
    expect(buildToday(inputs({ tabs: [tab("t")], exercises: [exercise("e")] })).hero).toBeNull();
  });

  it("takes the first of equal latest plays and leaves the hero out of recent", () => {
    const model = buildToday(inputs({ exercises: [exercise("a", now), exercise("b", now)] }));
    expect(model.hero?.item.id).toBe("a");
    expect(model.recent.map((entry) => entry.item.id)).toEqual(["b"]);
  });

  it("shows no routine when the latest run has no steps, without falling back", () => {
    const model = buildToday(inputs({ routines: [routine("old", now - 5 * minute, 2), routine("new", now, 0)] }));
    expect(model.routine).toBeNull();
    expect(model.recent.map((entry) => entry.item.id)).toEqual(["old"]);
  });

  it("keeps the four newest recent items", () => {
    const model = buildToday(
      inputs({
        tabs: [tab("hero", now), tab("t1", now - 1 * minute)],
        exercises: [exercise("e1", now - 2 * minute)],
        routines: [routine("r0", now - 30 * minute), routine("r1", now - 3 * minute)],
        presets: [preset("p1", now - 4 * minute), preset("p2", now - 5 * minute)],
      }),
    );
    expect(model.routine?.id).toBe("r1");
    expect(model.recent.map((entry) => `${entry.kind}:${entry.item.id}`)).toEqual([
      "tab:t1",
      "exercise:e1",
      "preset:p1",
      "preset:p2",
    ]);
  });

  it("picks exercises from 80 % up to below the target, closest first", () => {
    const model = buildToday(
      inputs({
        tabs: [tab("hero", now)],
        exercises: [
          exercise("at", null, 120),
          exercise("low", null, 100),
          exercise("close", null, 110),
          exercise("edge", null, 96),
          exercise("far", null, 95),
          exercise("tie", 5, 100),
        ],
      }),
    );
    // 96 of 120 is exactly 0.8 and makes a fourth, cut by the limit; 95 falls short.
    expect(model.almost.map((entry) => entry.exercise.id)).toEqual(["close", "tie", "low"]);
  });

  it.each([
    ["one played tab", { tabs: [tab("t", now)] }, true],
    ["a hero, a routine and one recent", { tabs: [tab("t", now), tab("u", now - 1)], routines: [routine("r", now)] }, false],
    // e2 is recent and almost there: it counts once, leaving hero + 1.
    ["an exercise both recent and almost there", { exercises: [exercise("e1", now), exercise("e2", now - 1, 100)] }, true],
    [
      "hero plus two almost there",
      { exercises: [exercise("e1", now), exercise("e2", null, 100), exercise("e3", null, 110)] },
      false,
    ],
  ] as const)("start page for %s: %j", (_, over, start) => {
    expect(buildToday(inputs(over as Partial<TodayInputs>)).start).toBe(start);
  });

  it("sums today's and the week's practice from local midnights", () => {
    const log = (startedAt: number, seconds: number) => ({
      id: String(startedAt),
      kind: "metronome" as const,
      exerciseId: null,
      tabId: null,
      name: "m",
      startedAt,
      seconds,
    });
    const midnight = new Date(2026, 11, 14).getTime();
    const windowStart = new Date(2026, 11, 8).getTime();
    const model = buildToday(
      inputs({ logs: [log(midnight, 100), log(midnight - 1, 50), log(windowStart, 25), log(windowStart - 1, 1000)] }),
    );
    expect(model.practice).toEqual({ today: 100, week: 175 });
    expect(buildToday(inputs({})).practice).toBeNull();
  });
});

describe("texts", () => {
  it.each([
    [4, "Good evening"],
    [5, "Good morning"],
    [11, "Good morning"],
    [12, "Good afternoon"],
    [17, "Good afternoon"],
    [18, "Good evening"],
  ])("at %d h the greeting is %j", (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });

  it("numbers an exercise's bars and a tab's loop alike", () => {
    expect(contentLine({ type: "tab", track: 0, bars: { first: 1, last: 2 } }, null)).toBe("Bars 1–2");
    expect(contentLine({ type: "tab", track: 0, bars: { first: 5, last: 5 } }, null)).toBe("Bar 5");
    expect(contentLine({ type: "tab", track: 0, bars: null }, null)).toBe("Whole tab");
  });

  it("names an exercise's scale, tuning and chords, the user's own tunings once they are listed", async () => {
    const { contentNames } = await import("./contentNames");
    const { resetQueryClient } = await import("../../bridge/query");
    const { tuningsKey } = await import("../tunings");
    const queryClient = resetQueryClient();
    const scale = (tuning: string, strings?: number[]) =>
      contentLine({ type: "scale", tuning, strings, root: 9, pattern: "s:0-3-5-7-10" }, contentNames);
    expect(scale("standardE")).toBe("A Minor Pentatonic · Standard");
    expect(contentLine({ type: "chordChange", chords: ["C:major", "A:minor7", "X:what"] }, contentNames)).toBe(
      "C → Am7 → X:what",
    );
    // the names wait for their catalogues
    expect(contentLine({ type: "chordChange", chords: ["C:major"] }, null)).toBe("");

    const own = "custom-0b7e6c1e-8a54-4c25-9d47-6f0a1c2b3d4e";
    const strings = [38, 45, 50, 54, 57, 62];
    expect(scale(own, strings)).toBe("A Minor Pentatonic");
    queryClient.setQueryData(tuningsKey, [
      { id: own, name: "My Open D", instrument: "guitar", strings, short: null, flats: false, createdAt: 1 },
    ]);
    expect(scale(own, strings)).toBe("A Minor Pentatonic · My Open D");
    // a user tuning deleted since is named by the strings the exercise keeps
    queryClient.setQueryData(tuningsKey, []);
    expect(scale(own, strings)).toBe("A Minor Pentatonic · Tab: D A D F# A D");
  });
});
