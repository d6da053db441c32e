import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import { scoreFromTex } from "./fixtures";
import { toTabModel } from "./tabModel";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());
vi.mock("../../services/log", async (original) => ({ ...(await original<object>()), logError: vi.fn() }));

const p = await import("./tabPlayer");
const { defaultPractice } = await import("./practiceSettings");
const { logError } = await import("../../services/log");

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

// Ten 4/4 bars of quarters on a lead track, a vocal track beside it.
const bars = Array.from({ length: 10 }, () => "0.6.4 0.6.4 0.6.4 0.6.4").join(" | ");
const tex = `\\title "Ten" .
\\track "Lead" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
${bars} |
\\track "Lead Vox" \\staff {score} .
${Array.from({ length: 10 }, () => "c4.1").join(" | ")} |`;
const score = scoreFromTex(tex);
const model = toTabModel(score);

beforeEach(() => {
  resetBackend();
  p.closeTabPlayer("a");
  p.closeTabPlayer("b");
  p.closeTabPractice("a");
  p.tabPlayerStore.set({ ...p.tabPlayerStore.get(), speed: 100, selection: null, loop: false });
});
afterEach(() => vi.clearAllMocks());

describe("the tab player", () => {
  it("leaves vocal tracks out and falls back to the first other track", () => {
    expect(p.audibleTracks(score)).toEqual(new Set([0]));
    expect([p.shownTrackOf(score, 1), p.shownTrackOf(score, 0), p.shownTrackOf(score, null)]).toEqual([0, 0, 0]);
  });

  it("sends only the newest tab's piece when a second opens before the first one's sounds are ready", async () => {
    let release: (() => void) | null = null;
    backend.answers.set("packs_prepare", () => new Promise((resolve) => (release = () => resolve([]))));
    p.openTabInPlayer("a", score, model, null);
    await settle();
    const first = release as (() => void) | null;
    backend.answers.set("packs_prepare", []);
    p.openTabInPlayer("b", score, model, null);
    first?.();
    await settle();
    expect(backend.callsOf("engine_load")).toHaveLength(1);
    expect(p.loadedTabId()).toBe("b");
    expect(logError).not.toHaveBeenCalled();
    expect(p.tabPlayerStore.get().loadingSounds).toBe(false);
  });

  it("plays only once the piece is in the engine and counts in on the beat grid at the speed", async () => {
    p.openTabInPlayer("a", score, model, null);
    p.setSpeed(50);
    p.setCountIn(true);
    p.playOrPause();
    expect(p.tabPlayerStore.get().transport.status).toBe("countingIn");
    await settle();
    const order = backend.order.filter((c) => c.startsWith("engine_load") || c === "engine_play_with_count_in");
    expect(order).toEqual(["engine_load", "engine_play_with_count_in"]);
    expect(backend.callsOf("engine_play_with_count_in")[0]).toEqual({ atTick: 0, beats: 4, beatMs: 1000, leadMs: 1000 });
    expect(backend.callsOf("library_mark_tab_played")).toEqual([{ id: "a" }]);
    p.playOrPause(); // during the count-in: back to stopped, engine paused
    expect(p.tabPlayerStore.get().transport.status).toBe("stopped");
    p.setCountIn(false);
  });

  it.each([
    [37, 1, 40],
    [40, 1, 45],
    [37, -1, 35],
    [40, -1, 35],
    [5, -1, 5],
    [100, 1, 100],
  ] as const)("steps speed %i by %i to %i", (from, direction, to) => {
    expect(p.stepSpeedValue(from, direction)).toBe(to);
  });
});

describe("bars, selections and loops", () => {
  const span = (bar: number) => ({ bar, last: bar });
  const passes = Array.from({ length: 10 }, (_, i) => ({ bar: i, start: i * 3840, end: (i + 1) * 3840 }));

  it.each([
    [
      "a drag from bar 5 back to 2 selects and loops 2 to 5",
      null,
      false,
      { kind: "drag", from: span(5), to: span(2) },
      { first: 2, last: 5 },
      true,
      null,
    ],
    [
      "a click on bar 8 turns a loop of 3 to 6 off and seeks",
      { first: 3, last: 6 },
      true,
      { kind: "click", at: span(8) },
      { first: 3, last: 6 },
      false,
      8,
    ],
    ["a click on bar 4 keeps it", { first: 3, last: 6 }, true, { kind: "click", at: span(4) }, { first: 3, last: 6 }, true, 4],
    [
      "a shift-click before the selection extends it back",
      { first: 3, last: 6 },
      false,
      { kind: "shiftClick", at: span(1) },
      { first: 1, last: 6 },
      true,
      null,
    ],
    [
      "a shift-click without one spans from the current bar",
      null,
      false,
      { kind: "shiftClick", at: span(7) },
      { first: 2, last: 7 },
      true,
      null,
    ],
  ] as const)("%s", (_, selection, loop, action, wantSelection, wantLoop, seekBar) => {
    const rule = p.selectBarsRule({ selection, loop }, action, span(2));
    expect(rule.selection).toEqual(wantSelection);
    expect(rule.loop).toBe(wantLoop);
    expect(rule.seek?.bar ?? null).toBe(seekBar);
  });

  it("finds loop ranges and seek targets through repeated passes", () => {
    const repeated = [
      { bar: 0, start: 0, end: 3840 },
      { bar: 1, start: 3840, end: 7680 },
      { bar: 0, start: 7680, end: 11520 },
      { bar: 1, start: 11520, end: 15360 },
    ];
    expect(p.loopRange({ first: 0, last: 1 }, repeated, 0)).toEqual({ start: 0, end: 7680 });
    expect(p.loopRange({ first: 0, last: 1 }, repeated, 9000)).toEqual({ start: 7680, end: 15360 });
    expect(p.loopRange({ first: 3, last: 4 }, repeated, 0)).toBeNull();
    const bars10 = model.masterBars;
    expect(p.barTarget(1, 3840 + 100, repeated, bars10, 8000)).toBe(11620);
    expect(p.barTarget(4, null, passes, bars10, 0)).toBe(4 * 3840);
  });

  it("opens a stored loop that is off with its bars selected, and loops them when it is turned on", async () => {
    p.openTabPractice("a", { ...defaultPractice, loopBars: [3, 6], loopOn: false });
    expect(p.tabPlayerStore.get().selection).toEqual({ first: 3, last: 6 });
    expect(p.tabPlayerStore.get().loop).toBe(false);
    p.openTabInPlayer("a", score, model, null);
    await settle();
    p.setLoop(true);
    await settle();
    expect(backend.callsOf("engine_set_loop").at(-1)).toEqual({ startTick: 3 * 3840, endTick: 7 * 3840 });
    expect(p.playerPosition()).toBe(3 * 3840);
  });

  it("writes a changed speed once, and nothing for a change that leaves the stored value", async () => {
    p.openTabPractice("a", { ...defaultPractice });
    p.setSpeed(80);
    p.setSpeed(80);
    await p.practiceWrites();
    p.setSpeed(100);
    await p.practiceWrites();
    expect(backend.callsOf("library_set_tab_practice").map((c) => (c.practice as { speedPercent: number }).speedPercent)).toEqual(
      [80, 100],
    );
    p.closeTabPractice("a");
    p.openTabPractice("a", { ...defaultPractice, speedPercent: 80, loopBars: [1, 2] });
    p.setSpeed(80.2); // the stored value once rounded
    p.mixAction({ type: "volume", track: 0, percent: 100 });
    await p.practiceWrites();
    expect(backend.callsOf("library_set_tab_practice")).toHaveLength(2);
  });
});
