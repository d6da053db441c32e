import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import type { Anchor } from "./engineClient";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { anchorsFor, clockOffset, engine, forgetClockOffset, measureClockOffset, wholeTick } = await import("./engineClient");
const { AnchorClock } = await import("./anchorClock");
const t = await import("./transport");
const { createPracticeTracker, stretchStep, samePlayed, playedProps } = await import("./practice");

beforeEach(() => {
  resetBackend();
  forgetClockOffset();
});
afterEach(() => vi.restoreAllMocks());

const anchor = (heardAtMs: number, scoreMs: number, more: Partial<Anchor> = {}): Anchor => ({
  source: "piece",
  heardAtMs,
  scoreMs,
  scale: 1,
  playing: true,
  jump: false,
  bpm: 0,
  beat: -1,
  onset: false,
  ended: false,
  countInBeat: 0,
  bar: 0,
  ...more,
});

describe("the engine client", () => {
  it("rounds ticks to whole non-negative numbers, halves up, and sends a non-number as null", async () => {
    expect([2.5, -3, 7.49, 0].map(wholeTick)).toEqual([3, 0, 7, 0]);
    await engine.setLoop(960.5, Number.NaN);
    expect(backend.callsOf("engine_set_loop")).toEqual([{ startTick: 961, endTick: null }]);
  });

  it("sends every load with a larger generation than the one before, starting above the clock's microseconds", async () => {
    const before = Date.now() * 1000;
    await engine.load({ ppq: 960 });
    await engine.load({ ppq: 960 });
    const [first, second] = backend.callsOf("engine_load").map((c) => c.generation as number);
    expect(first).toBeGreaterThan(before - 1000 * 60000);
    expect(second).toBe(first! + 1);
  });

  it("sends plucks as lists of their values in the engine's order, leaving off what is absent at the end", async () => {
    const pluck = {
      tick: 10,
      endTick: 970,
      channel: 2,
      string: 6,
      key: 40,
      velocity: 95,
      technique: 5,
      stroke: 1,
      cue: "afterAttack",
      gain: 0.5,
      letRing: true,
      vibrato: 0.375,
      curve: [
        [10, 0],
        [500, 100],
      ],
    };
    const { vibrato: _v, curve: _c, ...bare } = pluck;
    const { vibrato: _w, ...curved } = pluck;
    const piece = { ppq: 960, plucks: [pluck, bare, curved], sampled: [[2, 0]] };
    await engine.load(piece);
    const head = [10, 970, 2, 6, 40, 95, 5, 1, "afterAttack", 0.5, true];
    expect(backend.callsOf("engine_load")[0]!.piece).toEqual({
      ppq: 960,
      plucks: [
        [
          ...head,
          0.375,
          [
            [10, 0],
            [500, 100],
          ],
        ],
        head,
        [
          ...head,
          0,
          [
            [10, 0],
            [500, 100],
          ],
        ],
      ],
      sampled: [[2, 0]],
    });
    // The caller's piece is left as it was.
    expect(piece.plucks[0]).toBe(pluck);
    await engine.load({ ppq: 960 });
    expect(backend.callsOf("engine_load")[1]!.piece).toEqual({ ppq: 960 });
  });

  it("takes the median of seven clock samples", async () => {
    const offsets = [10, 12, 11, 50, 9, 10, 13];
    let k = 0;
    vi.spyOn(performance, "now").mockReturnValue(0);
    backend.answers.set("engine_now_ms", () => performance.timeOrigin + offsets[k++]!);
    expect(await measureClockOffset()).toBeCloseTo(11, 6);
  });

  it("shares one measured offset, and measures again after a failure or a non-finite answer", async () => {
    backend.answers.set("engine_now_ms", () => Number.NaN);
    expect(await clockOffset()).toBe(0);
    vi.spyOn(performance, "now").mockReturnValue(0);
    backend.answers.set("engine_now_ms", () => performance.timeOrigin + 5);
    const a = clockOffset();
    expect(clockOffset()).toBe(a);
    expect(await a).toBeCloseTo(5, 6);
    expect(backend.callsOf("engine_now_ms")).toHaveLength(14);
  });

  it("keeps the anchors of one source, moved onto the page clock", () => {
    const list = [anchor(100, 0), anchor(110, 0, { source: "metronome" })];
    expect(anchorsFor(list, "piece", 30).map((a) => a.heardAtMs)).toEqual([70]);
  });
});

describe("the anchor clock", () => {
  it.each([
    // off by, ms after the new anchor, shown minus exact
    { off: 40, at: 0, left: 40 },
    { off: 40, at: 75, left: 20 },
    { off: 40, at: 150, left: 0 },
    { off: 40, at: 400, left: 0 },
    { off: -40, at: 75, left: -20 },
    { off: 60, at: 0, left: 0 },
  ])("fades a correction of $off ms to $left at $at ms", ({ off, at, left }) => {
    const clock = new AnchorClock();
    clock.push([anchor(1000, 0)]);
    // the engine says 1000 ms later it is at 1000 - off: the shown position was `off` ahead
    clock.push([anchor(2000, 1000 - off)]);
    const now = 2000 + at;
    expect(clock.positionAt(now) - clock.exactAt(now)).toBeCloseTo(left, 6);
  });

  it("moves at once on a jump, never shows less than 0, and applies equal times in arrival order", () => {
    const clock = new AnchorClock();
    clock.push([anchor(1000, 5000), anchor(2000, 6040, { jump: true })]);
    expect(clock.positionAt(2000)).toBe(6040);
    const small = new AnchorClock();
    small.push([anchor(1000, 100), anchor(2000, 1030), anchor(2000, 0, { playing: false })]);
    expect(small.positionAt(2000)).toBeGreaterThanOrEqual(0);
    expect(small.anchorAt(2000)?.playing).toBe(false);
  });

  it("answers heard times only while playing, goes stale only while playing, and remembers when the sound stopped", () => {
    const clock = new AnchorClock();
    clock.push([anchor(1000, 0), anchor(1500, 500, { playing: false })]);
    expect(clock.heardTimeOf(300, 1200)).toBe(1300);
    expect(clock.stale(1200)).toBe(false);
    expect(clock.heardTimeOf(300, 1600)).toBeNull();
    expect(clock.soundedUntil(9000)).toBe(1500);
    expect(clock.stale(90000)).toBe(false);
    const playing = new AnchorClock();
    playing.push([anchor(1000, 0)]);
    expect(playing.stale(2000)).toBe(false);
    expect(playing.stale(2001)).toBe(true);
    expect(playing.soundedUntil(1700)).toBe(1700);
  });
});

describe("the transport", () => {
  const T = (status: string, before = "stopped") => ({ status, before }) as ReturnType<typeof t.reduceTransport>["transport"];
  it.each([
    ["playing", { type: "playOrPause", countIn: false }, T("paused"), "pause"],
    ["stopped", { type: "playOrPause", countIn: true }, T("countingIn", "stopped"), "playWithCountIn"],
    ["paused", { type: "playOrPause", countIn: false }, T("playing"), "play"],
    ["stopped", { type: "cancelCountIn" }, T("stopped"), null],
    ["stopped", { type: "stop" }, T("stopped"), null],
    ["paused", { type: "ended" }, T("stopped"), "stop"],
    ["stopped", { type: "seek" }, T("paused"), null],
    ["playing", { type: "seek" }, T("playing"), null],
    ["playing", { type: "restart" }, T("playing"), "play"],
    ["paused", { type: "restart" }, T("paused"), null],
    ["playing", { type: "heard", playing: false }, T("paused"), null],
    ["paused", { type: "heard", playing: true }, T("paused"), null],
  ] as const)("from %s, %o gives %o and %s", (status, action, want, effect) => {
    expect(t.reduceTransport(T(status), action)).toEqual({ transport: want, effect });
  });

  it("returns from a count-in to where it began, and plays when the count-in is heard playing", () => {
    const counting = t.reduceTransport(T("paused"), { type: "playOrPause", countIn: true }).transport;
    expect(counting).toEqual(T("countingIn", "paused"));
    expect(t.reduceTransport(counting, { type: "playOrPause", countIn: true })).toEqual({
      transport: T("paused", "paused"),
      effect: "pause",
    });
    expect(t.reduceTransport(counting, { type: "cancelCountIn" }).transport.status).toBe("paused");
    expect(t.reduceTransport(counting, { type: "heard", playing: true }).transport.status).toBe("playing");
  });

  it("lets the start's anchors through the gate, and ignores those from before the engine started", () => {
    const a = (heardAtMs: number, more: Partial<{ countInBeat: number; jump: boolean; playing: boolean }> = {}) => ({
      heardAtMs,
      countInBeat: 0,
      jump: false,
      playing: false,
      ...more,
    });
    expect(t.gateAnchors("awaited", [a(1), a(2, { jump: true })])).toEqual({ gate: "awaited", taken: [] });
    const started = t.gateAnchors("awaited", [a(1), a(2, { jump: true, playing: true }), a(3, { playing: true })]);
    expect(started.gate).toEqual({ heardAtMs: 2 });
    expect(started.taken.map((x) => x.heardAtMs)).toEqual([2, 3]);
    expect(t.gateAnchors("awaited", [a(5, { countInBeat: 1 })]).gate).toEqual({ heardAtMs: 5 });
    expect(t.gateAnchors(null, [a(1)]).taken).toHaveLength(1);
    expect([
      t.gatePassed(started.gate, 1),
      t.gatePassed(started.gate, 2),
      t.gatePassed("awaited", 9),
      t.gatePassed(null, 0),
    ]).toEqual([false, true, false, true]);
  });

  it("computes count-ins, ticks at a tempo and wrapped positions", () => {
    expect(t.countInAt(0, 120)).toEqual({ beats: 4, beatMs: 500, leadMs: 500 });
    expect(t.countInAt(1200, 120)).toEqual({ beats: 4, beatMs: 500, leadMs: 125 });
    expect(t.countInAt(959.7, 120).leadMs).toBe(500);
    expect([t.msToTicksAt(-5, 120), t.msToTicksAt(1000, 90)]).toEqual([0, 1440]);
    expect([t.wrapTick(-10, 3840), t.wrapTick(5, 0), t.wrapTick(3840, 3840)]).toEqual([3830, 0, 0]);
  });

  it("turns score milliseconds into ticks through a tempo list", () => {
    const tempos = [
      [0, 120],
      [3840, 60],
    ] as const;
    expect([t.msToTick(2000, tempos, 960), t.msToTick(3000, tempos, 960), t.msToTick(-4, tempos, 960)]).toEqual([3840, 4800, 0]);
    expect([t.tempoAt(3839, tempos), t.tempoAt(3840, tempos), t.tempoAt(5, [])]).toEqual([120, 60, 120]);
    expect(t.startTickOf(null, null, tempos, 960)).toBe(0);
    expect(t.startTickOf(7, 2000, tempos, 960)).toBe(7);
    expect(t.keepsPendingPosition({ type: "heard", playing: true }, T("playing"))).toBe(false);
    expect(t.keepsPendingPosition({ type: "heard", playing: true }, T("paused"))).toBe(true);
  });
});

describe("practice stretches", () => {
  it.each([
    [2999, null],
    [3000, 3],
    [4499, 4],
    [4500, 5],
  ])("a stretch of %i ms counts %s seconds", (d, seconds) => {
    const { stretch } = stretchStep(null, true, 1000, 77);
    const ended = stretchStep(stretch, false, 1000 + d, 99);
    expect(ended.stretch).toBeNull();
    expect(ended.counted).toEqual(seconds === null ? null : { startedAt: 77, seconds });
  });

  it("compares played items by id, else by name, and shapes the played event", () => {
    expect(samePlayed({ kind: "tab", id: "a" }, { kind: "tab", id: "a" })).toBe(true);
    expect(samePlayed({ kind: "tab", id: "a" }, { kind: "tab", id: "b" })).toBe(false);
    expect(samePlayed({ kind: "chords", name: "x" }, { kind: "metronome", name: "x" })).toBe(false);
    expect(playedProps({ what: "tab", countIn: true, bpm: 99.5, song: { title: "T" }, soundPack: "own" }, 4)).toEqual({
      what: "tab",
      count_in: true,
      bpm: 100,
      title: "T",
      sound_pack: "own",
      seconds: 4,
    });
  });

  it("ends one tab's stretch and starts the next when playing switches straight from one tab to another", async () => {
    const tracker = createPracticeTracker();
    const now = vi.spyOn(Date, "now").mockReturnValue(1000);
    tracker.heard({ kind: "tab", id: "a" }, 0, () => ({ what: "tab" }));
    now.mockReturnValue(6000);
    tracker.heard({ kind: "tab", id: "b" }, 5000);
    await tracker.logged();
    tracker.heard(null, 9400);
    await tracker.logged();
    expect(backend.callsOf("library_log_practice")).toEqual([
      { played: { kind: "tab", id: "a" }, startedAt: 1000, seconds: 5 },
      { played: { kind: "tab", id: "b" }, startedAt: 6000, seconds: 4 },
    ]);
    expect(backend.callsOf("usage_event")).toEqual([{ name: "played", props: { what: "tab", seconds: 5 }, screen: null }]);
  });
});
