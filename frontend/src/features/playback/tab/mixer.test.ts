import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../../test/backend";

vi.mock("../../../bridge/bridge", async () => (await import("../../../test/backend")).bridgeMock());

const m = await import("./mixer");

beforeEach(() => resetBackend());

const channels = new Map<number, [number, number]>([
  [0, [0, 1]],
  [1, [2, 3]],
  [2, [9, 9]],
]);

describe("the mixer", () => {
  it("makes exactly the soloed tracks' channels audible, ignoring mutes while a solo is on", () => {
    let s = m.mixerReducer(m.emptyMixer, { type: "solo", track: 0 });
    s = m.mixerReducer(s, { type: "solo", track: 1 });
    expect(m.audibleChannels(channels, s)).toEqual([0, 1, 2, 3]);
    s = m.mixerReducer(s, { type: "mute", track: 0 });
    expect(m.audibleChannels(channels, s)).toEqual([0, 1, 2, 3]);
    expect(m.silencedBySolo(s, 2)).toBe(true);
    const muted = m.mixerReducer(m.emptyMixer, { type: "mute", track: 1 });
    expect(m.audibleChannels(channels, muted)).toEqual([0, 1, 9]);
  });

  it.each([
    [100, [], 1],
    [110, [[0, 110]], 1.585],
    [0, [[0, 0]], 0],
    [50, [[0, 50]], 0.1],
    [73.6, [[0, 74]], 0.302],
    [140, [[0, 110]], 1.585],
  ])("a volume of %s stores %j with a gain of about %s", (percent, stored, gain) => {
    const s = m.mixerReducer(m.emptyMixer, { type: "volume", track: 0, percent });
    expect(m.trackVolumesOf(s)).toEqual(stored);
    expect(m.volumeGain(m.trackVolume(s, 0))).toBeCloseTo(gain, 3);
  });

  it("drops stored pairs at 100, and sends a percussion track's gain once", async () => {
    expect(
      m.mixerFromVolumes([
        [0, 100],
        [2, 50],
      ]).volumes,
    ).toEqual(new Map([[2, 50]]));
    await Promise.all(m.engineSettingsCommands(channels, { speedScale: 0.5, click: true, clickVolume: 100, mix: m.emptyMixer }));
    expect(backend.order).toEqual([
      "engine_set_speed",
      "engine_set_click",
      "engine_set_click_gain",
      "engine_set_audible_channels",
      "engine_set_channel_gain",
      "engine_set_channel_gain",
      "engine_set_channel_gain",
      "engine_set_channel_gain",
      "engine_set_channel_gain",
    ]);
    expect(backend.callsOf("engine_set_channel_gain").map((c) => c.channel)).toEqual([0, 1, 2, 3, 9]);
  });
});
