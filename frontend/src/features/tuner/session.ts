// The tuner session as the screen sees it: the last state the back end sent, the last reading,
// and the subscriptions and commands that open and close a session.
import { invoke, listen } from "../../bridge/bridge";
import type { DeviceJson, TunerState } from "../../bridge/records";
import { logError } from "../../services/log";
import { createStore } from "../../services/store";
import { readingAfter, type ReadingRecord } from "./meter";

/** The last state received; it outlives the screen, so a new visit starts from it. */
export const tunerStateStore = createStore<TunerState | null>(null);

// Read on every display frame, so it is a plain value, not a store that redraws; a change wakes
// the meter, which asks for frames only while it shows a reading.
let reading: ReadingRecord = null;
const readingChanges = new Set<() => void>();

function setReading(next: ReadingRecord): void {
  if (next === reading) return;
  reading = next;
  for (const listener of [...readingChanges]) listener();
}

export function currentReading(): ReadingRecord {
  return reading;
}

export function onReadingChange(listener: () => void): () => void {
  readingChanges.add(listener);
  return () => {
    readingChanges.delete(listener);
  };
}

export function takeReading(hz: number | null, now: number = performance.now()): void {
  setReading(readingAfter(reading, hz, now));
}

export function clearReading(): void {
  setReading(null);
}

export const tunerClient = {
  start: () => invoke("tuner_start"),
  stop: () => invoke("tuner_stop"),
  choose: (id: string | null) => invoke("tuner_choose_input", { id }),
  openSettings: () => invoke("tuner_open_settings"),
};

function isDevice(value: unknown): value is DeviceJson {
  const v = value as DeviceJson | null;
  return typeof v === "object" && v !== null && typeof v.id === "string" && typeof v.name === "string";
}

/** A state from the back end, or null when it isn't one (the screen then keeps the last good one). */
export function readTunerState(value: unknown): TunerState | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const deviceOrNull = (d: unknown) => d === null || isDevice(d);
  const ok =
    (v.access === "undecided" || v.access === "allowed" || v.access === "denied") &&
    Array.isArray(v.devices) &&
    v.devices.every(isDevice) &&
    deviceOrNull(v.chosen) &&
    deviceOrNull(v.heard) &&
    deviceOrNull(v.missing) &&
    typeof v.failed === "boolean";
  return ok ? (value as TunerState) : null;
}

function keepState(value: unknown, source: string): void {
  const state = readTunerState(value);
  if (state) tunerStateStore.set(state);
  else logError(source, `an unreadable tuner state: ${JSON.stringify(value)}`);
}

function readingHz(payload: unknown): number | null {
  const hz = (payload as { hz?: unknown } | null)?.hz;
  return typeof hz === "number" && Number.isFinite(hz) && hz > 0 ? hz : null;
}

/** Opens a session; the function it gives closes it. */
export function startTunerSession(): () => void {
  let left = false;
  let unsubscribe: (() => void)[] = [];
  // A "tuner-state" that arrives while the start is answered is newer than the answer.
  let statesHeard = 0;
  clearReading();
  Promise.all([
    listen("tuner-state", (payload) => {
      statesHeard += 1;
      keepState(payload, "the tuner");
    }),
    listen("tuner-reading", (payload) => takeReading(readingHz(payload))),
  ])
    .then(async (stops) => {
      if (left) {
        for (const stop of stops) stop();
        return;
      }
      unsubscribe = stops;
      const before = statesHeard;
      const answer = await tunerClient.start();
      if (statesHeard === before) keepState(answer, "the tuner");
    })
    .catch((error: unknown) => logError("the tuner", error));
  return () => {
    left = true;
    for (const stop of unsubscribe) stop();
    unsubscribe = [];
    tunerClient.stop().catch((error: unknown) => logError("the tuner", error));
    clearReading();
  };
}

export type TunerScreenState = "waiting" | "denied" | "noInput" | "failed" | "display";

export function tunerScreenState(state: TunerState | null): TunerScreenState {
  if (state === null || state.access === "undecided") return "waiting";
  if (state.access === "denied") return "denied";
  if (state.devices.length === 0) return "noInput";
  if (state.failed) return "failed";
  return "display";
}

export interface InputOption {
  value: string;
  label: string;
}

export const defaultInput = "default";

export function inputOptions(state: TunerState): InputOption[] {
  const options = [{ value: defaultInput, label: "System default" }];
  for (const device of state.devices) options.push({ value: device.id, label: device.name });
  const missing = state.missing;
  if (missing && !state.devices.some((device) => device.id === missing.id)) {
    options.push({ value: missing.id, label: `${missing.name} (not connected)` });
  }
  return options;
}
