import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());
vi.mock("../../services/log", async (original) => ({ ...(await original<object>()), logError: vi.fn() }));

const { createPiecePlayer } = await import("./sequencePlayer");
const { logError } = await import("../../services/log");
const { forgetClockOffset } = await import("./engineClient");

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

beforeEach(() => resetBackend());
afterEach(() => vi.clearAllMocks());

function makePlayer() {
  const settings = { tempo: 100, countIn: false, click: false };
  const soundWaits: (() => void)[] = [];
  const built: number[] = [];
  const player = createPiecePlayer<{ endTick: number }, string>({
    name: "chords",
    settings: () => settings,
    sounds: () => new Promise<string>((resolve) => soundWaits.push(() => resolve("gm"))),
    build: (content, bpm) => {
      built.push(bpm);
      return { endTick: content.endTick, ppq: 960 };
    },
    setUp: () => [],
    soundPack: () => null,
  });
  return { player, settings, soundWaits, built };
}

describe("the generic piece player", () => {
  it("sends a play only after its piece is in the engine, and abandons a superseded load quietly", async () => {
    const { player, soundWaits, built } = makePlayer();
    const content = { endTick: 3840 };
    const close = player.open(
      () => content,
      () => ({ kind: "chords", name: "I IV V" }),
    );
    player.rebuild(); // a second load before the first one's sounds arrived
    player.playOrPause();
    expect(player.get().transport.status).toBe("playing");
    await settle();
    expect(backend.callsOf("engine_play")).toHaveLength(0);
    soundWaits.shift()?.();
    await settle();
    soundWaits.shift()?.();
    await settle();
    expect(built).toEqual([100]); // the first load stopped before building
    expect(backend.order.filter((c) => c === "engine_load" || c === "engine_play" || c === "engine_seek")).toEqual([
      "engine_load",
      "engine_seek",
      "engine_play",
    ]);
    expect(backend.callsOf("engine_set_loop")).toEqual([{ startTick: 0, endTick: 3840 }]);
    expect(logError).not.toHaveBeenCalled();
    close();
  });

  it("rebuilds at the new tempo on the next play from stopped, and only changes the speed while playing", async () => {
    const { player, settings, soundWaits, built } = makePlayer();
    player.open(
      () => ({ endTick: 3840 }),
      () => null,
    );
    await settle();
    soundWaits.shift()?.();
    await settle();
    settings.tempo = 120;
    player.playOrPause();
    await settle();
    soundWaits.shift()?.();
    await settle();
    expect(built).toEqual([100, 120]);
    settings.tempo = 60;
    player.tempoChanged();
    await settle();
    expect(backend.callsOf("engine_set_speed").at(-1)).toEqual({ scale: 0.5 });
    expect(built).toEqual([100, 120]);
  });

  it("moves while it plays or settles, and rests once paused, sought or stopped where the engine says", async () => {
    let now = 1000;
    const clockSpy = vi.spyOn(performance, "now").mockImplementation(() => now);
    backend.answers.set("engine_now_ms", () => performance.timeOrigin + now);
    forgetClockOffset();
    const { player, soundWaits } = makePlayer();
    const hear = (scoreMs: number, playing: boolean, inMs = 0) =>
      backend.emit("engine-anchor", [
        {
          ...{ source: "piece", heardAtMs: performance.timeOrigin + now + inMs, scoreMs, scale: 1, playing, jump: true },
          ...{ bpm: 0, beat: -1, onset: false, ended: false, countInBeat: 0, bar: 0 },
        },
      ]);
    // the tick the frame shows and whether the player still moves, 100 ms after each step
    const later = () => {
      now += 100;
      const tick = player.frame().tick;
      return { tick: tick === null ? null : Math.round(tick), moving: player.get().moving };
    };
    const close = player.open(
      () => ({ endTick: 4 * 3840 }),
      () => null,
    );
    try {
      await settle();
      soundWaits.shift()?.();
      await settle();
      hear(0, false);
      // at 100 bpm a quarter (960 ticks) lasts 600 ms
      const steps: [string, () => void, { tick: number | null; moving: boolean }][] = [
        ["opened, stopped", () => undefined, { tick: null, moving: false }],
        ["playing", () => (player.playOrPause(), hear(0, true, 10)), { tick: 144, moving: true }],
        [
          "paused, once the engine's pause is heard",
          () => (player.playOrPause(), hear(600, false, 20)),
          { tick: 960, moving: false },
        ],
        ["sought while paused", () => player.seek(3840), { tick: 3840, moving: false }],
        ["stopped", () => player.stop(), { tick: null, moving: false }],
      ];
      for (const [what, step, want] of steps) {
        step();
        expect({ what, ...later() }).toEqual({ what, ...want });
      }
    } finally {
      close();
      clockSpy.mockRestore();
    }
  });
});
