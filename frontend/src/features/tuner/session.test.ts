import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import type { TunerState } from "../../bridge/records";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { currentReading, inputOptions, readTunerState, startTunerSession, tunerScreenState, tunerStateStore } =
  await import("./session");

const desk = { id: "pulse:desk", name: "Desk Mic" };
const usb = { id: "pulse:usb", name: "USB Interface" };
const state: TunerState = { access: "allowed", devices: [desk], chosen: null, heard: desk, missing: null, failed: false };

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  resetBackend();
  tunerStateStore.set(null);
});
afterEach(() => vi.restoreAllMocks());

describe("a tuner session", () => {
  it("subscribes to both events before it starts, and stops, unsubscribed, when the screen is left", async () => {
    backend.answers.set("tuner_start", state);
    const stop = startTunerSession();
    await settle();
    expect(backend.order).toEqual(["listen:tuner-state", "listen:tuner-reading", "tuner_start"]);
    expect(tunerStateStore.get()).toEqual(state);

    backend.emit("tuner-state", { ...state, heard: null });
    expect(tunerStateStore.get()?.heard).toBeNull();
    backend.emit("tuner-state", { access: "maybe" }); // unreadable: the last good state stays
    expect(tunerStateStore.get()?.access).toBe("allowed");

    vi.spyOn(performance, "now").mockReturnValue(500);
    backend.emit("tuner-reading", { hz: 110 });
    expect(currentReading()).toEqual({ hz: 110, endedAt: null });
    backend.emit("tuner-reading", null);
    expect(currentReading()).toEqual({ hz: 110, endedAt: 500 });

    stop();
    expect(backend.order.at(-1)).toBe("tuner_stop");
    expect(backend.listeners.get("tuner-reading")?.size ?? 0).toBe(0);
    expect(backend.listeners.get("tuner-state")?.size ?? 0).toBe(0);
    expect(currentReading()).toBeNull();
  });

  it("keeps a state event that arrives before the start's answer over the older answer", async () => {
    backend.answers.set("tuner_start", () => {
      backend.emit("tuner-state", state);
      return { ...state, heard: null };
    });
    const stop = startTunerSession();
    await settle();
    expect(tunerStateStore.get()?.heard).toEqual(desk);
    stop();
  });

  it("sends no start when the screen is left before the subscriptions are in place", async () => {
    const stop = startTunerSession();
    stop();
    await settle();
    expect(backend.callsOf("tuner_start")).toEqual([]);
    expect(backend.callsOf("tuner_stop")).toEqual([{}]);
    expect(backend.listeners.get("tuner-state")?.size ?? 0).toBe(0);
  });
});

describe("the screen state", () => {
  it.each([
    ["waiting", null],
    ["waiting", { ...state, access: "undecided" }],
    ["denied", { ...state, access: "denied", devices: [] }],
    ["noInput", { ...state, devices: [], failed: true }],
    ["failed", { ...state, failed: true }],
    ["display", state],
  ] as const)("is %s for %j", (expected, given) => {
    expect(tunerScreenState(given as TunerState | null)).toBe(expected);
  });

  it("reads only whole states", () => {
    expect(readTunerState(state)).toBe(state);
    for (const bad of [
      null,
      "allowed",
      { ...state, devices: [{ id: 1 }] },
      { ...state, failed: "no" },
      { ...state, heard: undefined },
    ]) {
      expect(readTunerState(bad)).toBeNull();
    }
  });
});

describe("the input options", () => {
  it("offer the default, the devices, and a missing choice once, marked as not connected", () => {
    const missing = { ...state, devices: [desk], chosen: usb, missing: usb };
    expect(inputOptions(missing)).toEqual([
      { value: "default", label: "System default" },
      { value: "pulse:desk", label: "Desk Mic" },
      { value: "pulse:usb", label: "USB Interface (not connected)" },
    ]);
    expect(inputOptions({ ...missing, devices: [desk, usb] }).map((o) => o.label)).toEqual([
      "System default",
      "Desk Mic",
      "USB Interface",
    ]);
  });
});
