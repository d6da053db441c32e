import { afterEach, beforeEach, describe, expect, it, type Mock, vi } from "vitest";
import { backend, resetBackend } from "../../../test/backend";
import { scoreFromTex } from "../../../score/fixtures";
import { toTabModel } from "../../../score/tabModel";
import type { PracticeSettings, TrackSound } from "../../../bridge/records";
import type { ExercisePerformance, ExercisePiece } from "./tabExercise";

vi.mock("../../../bridge/bridge", async () => (await import("../../../test/backend")).bridgeMock());
vi.mock("../../../services/log", async (original) => ({ ...(await original<object>()), logError: vi.fn() }));

const p = await import("./tabPlayer");
const { defaultPractice } = await import("./practiceSettings");
const { logError } = await import("../../../services/log");
const { buildPerformance } = await import("../midi");
const { barTickInPasses } = await import("./tabExercise");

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
  // the page and the engine share a clock: the offset the player measures once is 0 for every test
  backend.answers.set("engine_now_ms", () => performance.timeOrigin + performance.now());
  p.closeTabPlayer("a");
  p.closeTabPlayer("b");
  p.closeTabPlayer("ex");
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
    [
      "the keys select bars 5 back to 2, the loop left off",
      null,
      false,
      { kind: "select", from: span(5), to: span(2) },
      { first: 2, last: 5 },
      false,
      null,
    ],
    [
      "the keys move a looped selection, the loop kept on",
      { first: 3, last: 6 },
      true,
      { kind: "select", from: span(3), to: span(4) },
      { first: 3, last: 4 },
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

  it("selects bars by keys without moving or looping, and loops them once the loop is turned on", async () => {
    p.openTabPractice("a", { ...defaultPractice });
    p.openTabInPlayer("a", score, model, null);
    await settle();
    p.seekTo(2 * 3840);
    await settle();
    const seeks = backend.callsOf("engine_seek").length;
    expect(p.selectBars({ kind: "select", from: span(2), to: span(3) })).toBeNull();
    await settle();
    expect([p.tabPlayerStore.get().selection, p.tabPlayerStore.get().loop, p.playerPosition()]).toEqual([
      { first: 2, last: 3 },
      false,
      2 * 3840,
    ]);
    expect(backend.callsOf("engine_seek")).toHaveLength(seeks);
    expect(backend.callsOf("engine_set_loop")).toEqual([]);
    p.setLoop(true);
    await settle();
    expect(backend.callsOf("engine_set_loop").at(-1)).toEqual({ startTick: 2 * 3840, endTick: 4 * 3840 });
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

  it.each([
    ["before the loop's end", 7000, 7000],
    ["at the loop's end, as the engine jumps back", 7680, 3840],
    ["past the end, before the jump is heard", 7700, 3860],
    ["without a loop", 9000, 9000, null],
  ] as const)(
    "places a looping position %s",
    (_, tick, want, loop: { start: number; end: number } | null = { start: 3840, end: 7680 }) => {
      expect(p.withinLoop(tick, loop)).toBe(want);
    },
  );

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

// An exercise over the first four bars of the lead track, played `repetitions` times; a ramped one
// climbs in tempo from one repetition to the next.
const barTicks = 3840;
const lead = buildPerformance(score, new Set([0]));
function exercisePasses(
  repetitions: number,
  {
    ramped = false,
    settings = {},
    sounds = [],
  }: { ramped?: boolean; settings?: Partial<PracticeSettings>; sounds?: TrackSound[] } = {},
): ExercisePiece & { keepSound: Mock<ExercisePiece["keepSound"]>; rewrite: Mock<ExercisePiece["rewrite"]> } {
  const bars = [0, 1, 2, 3];
  const passes = [];
  const notes = [];
  for (let r = 0; r < repetitions; r++)
    for (const b of bars) {
      const start = (r * bars.length + b) * barTicks;
      passes.push({ bar: b, start, end: start + barTicks });
      for (const n of lead.notes)
        if (n.start >= b * barTicks && n.start < (b + 1) * barTicks)
          notes.push({ ...n, start: n.start - b * barTicks + start, end: n.end - b * barTicks + start });
    }
  const endTick = passes.at(-1)!.end;
  const performance: ExercisePerformance = {
    ...lead,
    notes,
    passes,
    clicks: [],
    tempos: ramped ? [...Array(repetitions).keys()].map((r) => [r * 4 * barTicks, 80 + 10 * r]) : [[0, 120]],
    endTick,
    loop: { start: endTick - 4 * barTicks, end: endTick },
    bars,
    ramped,
    capped: false,
  };
  const masterBars = model.masterBars.slice(0, 4);
  return {
    performance,
    model,
    masterBars,
    barStarts: masterBars.map((b) => b.start),
    settings: { ...defaultPractice, ...settings },
    sounds,
    subdivision: "eighth",
    keepSound: vi.fn<ExercisePiece["keepSound"]>(),
    rewrite: vi.fn<ExercisePiece["rewrite"]>(),
  };
}
const looping = (first: number, last: number, loopOn = true) => ({
  settings: { loopOn, loopBars: [first, last] as [number, number] },
});
const status = () => p.tabPlayerStore.get().transport.status;

describe("tab exercises", () => {
  it.each([
    ["without one", null, 2, 100, 2 * barTicks + 100],
    ["in the repetition holding it", 5 * barTicks, 2, 100, 6 * barTicks + 100],
    ["in the last repetition for a tick past the piece", 99 * barTicks, 1, 0, 5 * barTicks],
    ["of a bar the piece does not play", null, 7, 0, 0],
    ["kept inside the bar", null, 0, 5000, barTicks - 1],
    ["with a negative offset at the bar's start", null, 1, -50, barTicks],
    ["with the offset rounded", null, 0, 10.6, 11],
  ] as const)("places a bar position by a reference %s", (_, reference, bar, offset, tick) => {
    expect(barTickInPasses(exercisePasses(2).performance, reference, bar, offset)).toBe(tick);
  });

  it("opens with its kept settings and sounds, stopped at its start, at scale 1 with its subdivision, and writes no tab practice", async () => {
    p.openTabPractice("a", { ...defaultPractice });
    const settings = { ...looping(1, 2).settings, countIn: true, click: true, clickVolume: 80 };
    p.openExerciseTabInPlayer("ex", score, exercisePasses(1, { settings, sounds: [{ track: 0, sound: null, program: 30 }] }));
    const st = p.tabPlayerStore.get();
    expect(st).toMatchObject({ exercise: "ex", transport: { status: "stopped" }, speed: 100, countIn: true, click: true });
    expect(st).toMatchObject({ selection: { first: 1, last: 2 }, loop: true, clickVolume: 80 });
    expect(st.plan?.tracks.get(0)).toEqual({ kind: "gm", program: 30 });
    expect(p.playerPosition()).toBe(barTicks);
    await settle();
    expect(backend.callsOf("engine_set_speed")).toEqual([{ scale: 1 }]);
    expect(backend.callsOf("engine_set_click_subdivision")).toEqual([{ subdivision: "eighth" }]);
    expect(backend.callsOf("engine_set_loop")).toEqual([{ startTick: barTicks, endTick: 3 * barTicks }]);
    expect(backend.callsOf("engine_seek")).toEqual([{ tick: barTicks }]);
    p.setClick(false);
    await p.practiceWrites();
    expect(backend.callsOf("library_set_tab_practice")).toEqual([]);
  });

  it.each([
    ["its own range without a looped selection", 2, false, looping(1, 2, false), [4, 8], 0],
    ["the looped selection", 2, false, looping(1, 2), [1, 3], barTicks],
    ["its own range when it ramps", 2, true, looping(1, 2), [4, 8], barTicks],
    ["its own range for a selection it does not play", 1, false, looping(6, 7), [0, 4], 0],
  ] as const)("loops %s", async (_, repetitions, ramped, options, [from, to], start) => {
    p.openExerciseTabInPlayer("ex", score, exercisePasses(repetitions, { ramped, ...options }));
    expect(p.playerPosition()).toBe(start);
    await settle();
    expect(backend.callsOf("engine_set_loop")).toEqual([{ startTick: from * barTicks, endTick: to * barTicks }]);
    p.stopPlaying();
    p.playOrPause();
    p.stopPlaying();
    await settle();
    expect(backend.callsOf("engine_stop").at(-1)).toEqual({ toTick: start });
  });

  it.each([
    ["from a bar outside the looped bars moves to their start", 3 * barTicks + 100, barTicks],
    ["from inside them stays", 2 * barTicks + 100, 2 * barTicks + 100],
  ])("plays %s", async (_, at, from) => {
    p.openExerciseTabInPlayer("ex", score, exercisePasses(1, looping(1, 2)));
    p.seekTo(at);
    expect(status()).toBe("paused");
    p.playOrPause();
    expect(p.playerPosition()).toBe(from);
    await settle();
    expect(backend.order.filter((c) => c === "engine_seek" || c === "engine_play").slice(-2)).toEqual([
      "engine_seek",
      "engine_play",
    ]);
    expect(backend.callsOf("engine_seek").at(-1)).toEqual({ tick: from });
    expect(backend.callsOf("library_mark_tab_played")).toEqual([]);
  });

  it("turns a click into a bar position from the bar's written start, in the repetition playing", async () => {
    const piece = exercisePasses(2, { ramped: true });
    p.openExerciseTabInPlayer("ex", score, piece);
    const click = { kind: "click", at: { bar: 2, last: 2 }, tick: piece.barStarts[2]! + 480 } as const;
    expect(p.selectBars(click)).toBe(2 * barTicks + 480);
    p.seekTo(5 * barTicks);
    p.playOrPause();
    expect(p.selectBars(click)).toBe(6 * barTicks + 480);
    expect(piece.rewrite).not.toHaveBeenCalled();
    await settle();
    expect(backend.callsOf("engine_seek").at(-1)).toEqual({ tick: 6 * barTicks + 480 });
  });

  it("sends the looped selection of a piece that does not ramp once a drag changes it", async () => {
    const piece = exercisePasses(1);
    p.openExerciseTabInPlayer("ex", score, piece);
    expect(p.selectBars({ kind: "drag", from: { bar: 2, last: 2 }, to: { bar: 1, last: 1 } })).toBe(barTicks);
    await settle();
    expect(backend.callsOf("engine_set_loop").at(-1)).toEqual({ startTick: barTicks, endTick: 3 * barTicks });
    expect(piece.rewrite).not.toHaveBeenCalled();
  });

  // The position a ramped exercise keeps when a change of the loop makes it build a new piece.
  const drag = { kind: "drag", from: { bar: 1, last: 1 }, to: { bar: 2, last: 2 } } as const;
  const dragBack = { kind: "drag", from: { bar: 1, last: 1 }, to: { bar: 0, last: 0 } } as const;
  it.each([
    ["a drag while stopped keeps none", "stopped", null, false, (): unknown => p.selectBars(drag), null],
    [
      "a drag while playing keeps the first selected bar",
      "playing",
      null,
      false,
      () => p.selectBars(drag),
      { bar: 1, offset: 0 },
    ],
    [
      "a drag over looped bars keeps the new first bar",
      "playing",
      [1, 2],
      true,
      () => p.selectBars(dragBack),
      { bar: 0, offset: 0 },
    ],
    ["looping while stopped keeps none", "stopped", [1, 2], false, () => p.setLoop(true), null],
    [
      "looping while playing keeps the first selected bar",
      "playing",
      [1, 2],
      false,
      () => p.setLoop(true),
      { bar: 1, offset: 0 },
    ],
    [
      "ending the loop while playing keeps the bar playing",
      "playing",
      [1, 2],
      true,
      () => p.setLoop(false),
      { bar: 2, offset: 0 },
    ],
    [
      "a click outside the loop keeps the bar clicked",
      "playing",
      [1, 2],
      true,
      () => p.selectBars({ kind: "click", at: { bar: 0, last: 0 }, tick: 200 }),
      { bar: 0, offset: 200 },
    ],
  ] as const)("%s", (_, playing, bars, loopOn, act, kept) => {
    const piece = exercisePasses(2, { ramped: true, settings: { loopBars: bars ? [...bars] : null, loopOn } });
    p.openExerciseTabInPlayer("ex", score, piece);
    if (playing === "playing") {
      p.seekTo(6 * barTicks + 10);
      p.playOrPause();
    }
    act();
    expect(piece.rewrite).toHaveBeenCalledExactlyOnceWith(kept);
  });
  it("seeks the transport when a clicked bar makes a stopped ramped exercise rewrite", () => {
    const piece = exercisePasses(2, { ramped: true, ...looping(1, 2) });
    piece.rewrite.mockImplementation((position) =>
      p.rewriteExercisePiece("ex", { score, ...exercisePasses(3, { ramped: true }) }, position),
    );
    p.openExerciseTabInPlayer("ex", score, piece);
    expect(p.selectBars({ kind: "click", at: { bar: 3, last: 3 }, tick: 3 * barTicks + 10 })).toBe(3 * barTicks + 10);
    expect(piece.rewrite).toHaveBeenCalledExactlyOnceWith({ bar: 3, offset: 10 });
    expect(status()).toBe("paused");
    expect(p.tabPlayerStore.get().loop).toBe(false);
  });

  it.each([
    ["stopped, a given position", false, { bar: 2, offset: 30 }, 2 * barTicks + 30],
    ["stopped, without one: the start", false, null, 0],
    ["playing, without one: the bar and offset playing now", true, null, 1 * barTicks + 500],
  ] as const)("rewrites its piece keeping the position %s", async (_, playing, position, tick) => {
    p.openExerciseTabInPlayer("ex", score, exercisePasses(2, { ramped: true }));
    p.seekTo(5 * barTicks + 500);
    if (playing) p.playOrPause();
    else p.stopPlaying();
    p.setExerciseSpeed(0.5);
    await settle();
    backend.order.length = 0;
    const next = exercisePasses(1);
    p.rewriteExercisePiece("ex", { score, ...next }, position);
    expect(p.playerPosition()).toBe(tick);
    expect(p.loadedPiece()?.performance).toBe(next.performance);
    await settle();
    const engineOrder = backend.order.filter((c) => ["engine_pause", "engine_load", "engine_play"].includes(c));
    expect(engineOrder).toEqual(playing ? ["engine_pause", "engine_load", "engine_play"] : ["engine_load"]);
    expect(backend.callsOf("engine_set_speed").at(-1)).toEqual({ scale: 1 });
    expect(backend.callsOf("engine_seek").at(-1)).toEqual({ tick });
    expect(status()).toBe(playing ? "playing" : "stopped");
  });

  it("changes its speed and subdivision only when they change, and not for a tab", async () => {
    p.openExerciseTabInPlayer("ex", score, exercisePasses(1));
    await settle();
    backend.calls.length = 0;
    p.setExerciseSpeed(0.75);
    p.setExerciseSpeed(0.75);
    p.setExerciseSpeed(Number.NaN);
    p.setExerciseSubdivision("eighth");
    p.setExerciseSubdivision("triplet");
    await settle();
    p.openTabInPlayer("a", score, model, null);
    p.setExerciseSpeed(0.5);
    await settle();
    const sent = backend.calls.filter((c) => ["engine_set_speed", "engine_set_click_subdivision"].includes(c.command));
    expect(sent.slice(0, 2).map((c) => c.args)).toEqual([{ scale: 0.75 }, { subdivision: "triplet" }]);
    expect(sent.slice(2).map((c) => c.args)).toEqual([{ scale: 1 }, { subdivision: "none" }]);
  });

  it("keeps a chosen sound through the exercise rather than the tab's record", async () => {
    const piece = exercisePasses(1);
    p.openExerciseTabInPlayer("ex", score, piece);
    p.chooseTrackSound("ex", 0, { program: 40 });
    expect(piece.keepSound).toHaveBeenCalledExactlyOnceWith(0, { program: 40 });
    p.openTabInPlayer("a", score, model, null);
    p.chooseTrackSound("a", 0, { program: 41 });
    await settle();
    expect(backend.callsOf("library_set_tab_track_sound")).toEqual([{ id: "a", sound: { track: 0, sound: null, program: 41 } }]);
    expect(backend.callsOf("engine_load")).toHaveLength(2);
  });

  it("leaves an exercise's practice alone on a reset", async () => {
    p.openExerciseTabInPlayer("ex", score, exercisePasses(1, { settings: { speedPercent: 100, click: true, clickVolume: 70 } }));
    await settle();
    const before = p.tabPlayerStore.get();
    const sent = backend.calls.length;
    p.resetPractice();
    await settle();
    expect(p.tabPlayerStore.get()).toBe(before);
    expect(backend.calls).toHaveLength(sent);
  });

  it.each([
    ["a tab", () => p.openTabInPlayer("a", score, model, null), 1],
    ["an exercise", () => p.openExerciseTabInPlayer("ex", score, exercisePasses(1)), 0],
  ])("logs practice time heard from %s only for a tab", async (_, open, logs) => {
    let now = 1000;
    const clockSpy = vi.spyOn(performance, "now").mockImplementation(() => now);
    backend.answers.set("engine_now_ms", () => performance.timeOrigin + now);
    const unfollow = p.followAnchors();
    open();
    await settle();
    p.playOrPause();
    const heardAtMs = performance.timeOrigin + now;
    const anchor = { source: "piece", heardAtMs, scoreMs: 0, scale: 1, playing: true, jump: true, bpm: 120 };
    backend.emit("engine-anchor", [{ ...anchor, beat: 0, onset: false, ended: false, countInBeat: 0, bar: 0 }]);
    now += 5000;
    p.stopPlaying();
    await settle();
    unfollow();
    clockSpy.mockRestore();
    expect(backend.callsOf("library_log_practice")).toHaveLength(logs);
  });

  it("gives way silently to a tab opened while it loads", async () => {
    let release: (() => void) | null = null;
    backend.answers.set("packs_prepare", () => new Promise((resolve) => (release = () => resolve([]))));
    p.openExerciseTabInPlayer("ex", score, exercisePasses(1));
    await settle();
    const first = release as (() => void) | null;
    backend.answers.set("packs_prepare", []);
    p.openTabInPlayer("b", score, model, null);
    first?.();
    await settle();
    expect(backend.callsOf("engine_load")).toHaveLength(1);
    expect([p.loadedTabId(), p.tabPlayerStore.get().exercise]).toEqual(["b", null]);
    expect(logError).not.toHaveBeenCalled();
  });
});

// What the views poll by: `moving` says whether a frame can show anything new, and the position
// is what the cursor shows. The steps run in order on one open tab, at 120 bpm (a quarter, 960
// ticks, lasts 500 ms); each names the position and `moving` right after it and after a poll
// 100 ms later, once the anchors it brings are heard.
describe("the tab player's motion", () => {
  const anchor = (scoreMs: number, playing: boolean, jump = false, heardAtMs = performance.timeOrigin + now) => ({
    source: "piece",
    heardAtMs,
    scoreMs,
    scale: 1,
    playing,
    jump,
    bpm: 120,
    beat: 0,
    onset: false,
    ended: false,
    countInBeat: 0,
    bar: 0,
  });
  let now = 1000;
  const hear = (...anchors: ReturnType<typeof anchor>[]) => backend.emit("engine-anchor", anchors);
  const moving = () => p.tabPlayerStore.get().moving;
  const poll = (after = 100) => {
    now += after;
    p.framePoll();
  };
  const ms = (tick: number) => tick / 1.92;

  const steps: [string, () => void, { at: number; moving: boolean }, { at: number; moving: boolean }][] = [
    [
      "steady reports of a stopped engine change nothing",
      () => hear(anchor(0, false), anchor(0, false)),
      { at: 0, moving: false },
      { at: 0, moving: false },
    ],
    [
      "play moves at once and keeps moving once heard",
      () => {
        p.playOrPause();
        hear(anchor(0, true, true, performance.timeOrigin + now + 50));
      },
      { at: 0, moving: true },
      { at: 96, moving: true },
    ],
    [
      "a pause runs on until the engine's pause is heard, then rests there",
      () => {
        now += 400;
        p.playOrPause();
        hear(anchor(460, false, true, performance.timeOrigin + now + 40));
      },
      { at: 864, moving: true },
      { at: 883.2, moving: false },
    ],
    [
      "a report of the same paused position changes nothing",
      () => hear(anchor(460, false)),
      { at: 883.2, moving: false },
      { at: 883.2, moving: false },
    ],
    [
      "a seek while paused moves the cursor to the bar at once",
      () => {
        p.seekTo(2 * 3840);
        hear(anchor(ms(2 * 3840), false, true));
      },
      { at: 2 * 3840, moving: true },
      { at: 2 * 3840, moving: false },
    ],
    [
      "a loop wrap while playing keeps moving, from the loop's start",
      () => {
        p.selectBars({ kind: "drag", from: { bar: 2, last: 2 }, to: { bar: 2, last: 2 } });
        p.playOrPause();
        hear(anchor(ms(3 * 3840) - 50, true, false, performance.timeOrigin + now + 10));
        p.framePoll();
        hear(anchor(ms(2 * 3840) + 50, true, true, performance.timeOrigin + now + 60));
      },
      { at: 2 * 3840, moving: true },
      { at: 2 * 3840 + 90 * 1.92, moving: true },
    ],
    [
      "a stop returns to the loop's start at once and rests once the engine is heard stopping",
      () => {
        p.stopPlaying();
        hear(anchor(ms(2 * 3840), false, true, performance.timeOrigin + now + 30));
      },
      { at: 2 * 3840, moving: true },
      { at: 2 * 3840, moving: false },
    ],
  ];

  it("moves and rests through play, pause, seek, a loop and a stop, and shows the right position at each", async () => {
    const clockSpy = vi.spyOn(performance, "now").mockImplementation(() => now);
    const unfollow = p.followAnchors();
    try {
      p.openTabInPlayer("a", score, model, null);
      expect(moving()).toBe(true);
      await settle();
      hear(anchor(0, false, true));
      poll();
      expect([p.playerPosition(), moving()]).toEqual([0, false]);
      for (const [what, step, right, later] of steps) {
        step();
        expect({ what, at: p.playerPosition()!, moving: moving() }).toEqual({ what, ...right, at: expect.closeTo(right.at, 3) });
        poll();
        expect({ what, at: p.playerPosition()!, moving: moving() }).toEqual({ what, ...later, at: expect.closeTo(later.at, 3) });
      }
    } finally {
      unfollow();
      clockSpy.mockRestore();
    }
  });
});
