import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());
vi.mock("../../services/log", async (original) => ({ ...(await original<object>()), logError: vi.fn() }));

const { createPiecePlayer } = await import("./sequencePlayer");
const { logError } = await import("../../services/log");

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
});
