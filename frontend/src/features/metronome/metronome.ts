// The metronome screen's state, kept for the page's life: its settings (stored at every change),
// its transport and stopwatch, the engine's metronome followed through its anchors, a held tempo
// arrow, and the presets' active entry. The screen renders from here and calls in.
import type { Id, Preset } from "../../bridge/records";
import { libraryMutation, queryClient, runMutation } from "../../bridge/query";
import { libraryApi } from "../../services/library/libraryApi";
import { logError } from "../../services/log";
import { createStore, readStored, writeStored } from "../../services/store";
import { followSounding } from "../playback";
import { readListState } from "../library";
import {
  AnchorClock,
  anchorsFor,
  cachedBeatsKit,
  clockOffset,
  createPracticeTracker,
  engine,
  metronomeSettingsOf,
  onEngineAnchors,
  pageNow,
  sanitizeMetronomeSettings,
  type Anchor,
  type MetronomeSettings,
} from "../playback";
import {
  holdFrame,
  presetFields,
  presetName,
  reduceMetronome,
  saveKind,
  settingsOfPreset,
  stoppedTransport,
  type HeldArrow,
  type MetronomeTransport,
  type TransportEvent,
} from "./model";

export const settingsKey = "quavelin.metronome";
export const presetsStateKey = "quavelin.metronomePresets";

function readSettings(): MetronomeSettings {
  const text = readStored(settingsKey);
  let value: unknown = null;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  return sanitizeMetronomeSettings(value);
}

export const metronomeSettings = createStore<MetronomeSettings>(readSettings());
export const metronomeTransport = createStore<MetronomeTransport>(stoppedTransport);
followSounding(metronomeTransport, (transport) => transport.phase !== "stopped");
// The preset last opened or saved; the presets list keeps it in its stored state.
export const activePresetId = createStore<Id | null>(readListState(presetsStateKey, true, "activeId").open);

const clock = new AnchorClock();
let awaitingStart = false;
let playedBase = 0;
const tracker = createPracticeTracker();

export const running = (): boolean => metronomeTransport.get().phase !== "stopped";

const sameSettings = (a: MetronomeSettings, b: MetronomeSettings) => JSON.stringify(a) === JSON.stringify(b);

function store(next: MetronomeSettings): void {
  metronomeSettings.set(next);
  writeStored(settingsKey, JSON.stringify(next));
}

// Every control's change: kept, stored, and while running taken by the engine at its next bar.
export function changeSettings(change: (current: MetronomeSettings) => MetronomeSettings): void {
  const current = metronomeSettings.get();
  const next = change(current);
  if (sameSettings(current, next)) return;
  store(next);
  if (running()) engine.metronome.update(metronomeSettingsOf(next)).catch(() => undefined);
}

function about() {
  const settings = metronomeSettings.get();
  return {
    what: "metronome",
    bpm: settings.bpm,
    countIn: settings.countIn,
    ramp: settings.rampOn,
    // the drum beats' kit is always one Quavelin ships, so it is named by its id
    soundPack: settings.sound === "click" ? undefined : (cachedBeatsKit() ?? undefined),
  };
}

const metronomePlayed = { kind: "metronome", name: "Metronome" } as const;

function playedMsOf(event: TransportEvent): number | null {
  return "playedMs" in event ? event.playedMs : null;
}

export function dispatch(event: TransportEvent): void {
  const { transport, effect } = reduceMetronome(metronomeTransport.get(), event);
  metronomeTransport.set(transport);
  const playedMs = playedMsOf(event) ?? clock.exactAt(pageNow());
  const played = playedBase + Math.max(0, playedMs);
  tracker.heard(transport.phase === "playing" ? metronomePlayed : null, played, about);
  if (effect === "start") {
    playedBase = played;
    clock.reset();
    awaitingStart = true;
    engine.metronome.start(metronomeSettingsOf(metronomeSettings.get())).catch(() => {
      awaitingStart = false;
      dispatch({ type: "startFailed" });
    });
  } else if (effect === "stop") {
    engine.metronome.stop().catch(() => undefined);
  }
}

export function mainAction(): void {
  dispatch({ type: "main", countIn: metronomeSettings.get().countIn, playedMs: clock.exactAt(pageNow()) });
}

export function resetStopwatch(): void {
  dispatch({ type: "reset", playedMs: clock.exactAt(pageNow()) });
}

// The anchors of a start are known by their jump; older ones still on their way are dropped.
export function takeAnchors(anchors: readonly Anchor[]): void {
  let taken: readonly Anchor[] = anchors;
  if (awaitingStart) {
    const first = anchors.findIndex((anchor) => anchor.jump && anchor.playing);
    if (first < 0) return;
    awaitingStart = false;
    taken = anchors.slice(first);
  }
  if (taken.length === 0) return;
  clock.push(taken);
  clock.anchorAt(pageNow());
}

// From entering the screen to leaving it.
export function followMetronome(): () => void {
  engine.setClickGain(1).catch(() => undefined);
  let offset = 0;
  let left = false;
  let unlisten: (() => void) | null = null;
  void clockOffset().then((value) => (offset = value));
  onEngineAnchors((anchors) => takeAnchors(anchorsFor(anchors, "metronome", offset))).then(
    (stop) => (left ? stop() : (unlisten = stop)),
    (error: unknown) => logError("metronome", error),
  );
  return () => {
    left = true;
    unlisten?.();
    unlisten = null;
    endHold();
    dispatch({ type: "leave" });
  };
}

export interface FrameView {
  stopwatch: number;
  countIn: number | null;
  heardBpm: number | null;
  beat: number;
}

let held: HeldArrow | null = null;
// Whether a tempo arrow is held: the screen runs its frames for it even while stopped.
export const holdingArrow = createStore<boolean>(false);

function setHeld(next: HeldArrow | null): void {
  held = next;
  if (holdingArrow.get() !== (next !== null)) holdingArrow.set(next !== null);
}

// The steps a held arrow has due by `now`.
function stepHeld(now: number): void {
  if (!held) return;
  const settings = metronomeSettings.get();
  const step = holdFrame(held, settings.bpm, now);
  held.taken = step.taken;
  if (step.bpm !== settings.bpm) changeSettings((s) => ({ ...s, bpm: step.bpm }));
}

export function frame(now: number): FrameView {
  const anchor = clock.anchorAt(now) ?? null;
  const exactMs = clock.exactAt(now);
  let transport = metronomeTransport.get();
  if (transport.phase !== "stopped" && anchor && !anchor.playing) dispatch({ type: "engineStopped", playedMs: anchor.scoreMs });
  else if (transport.phase === "countingIn" && anchor?.playing && exactMs >= 0) dispatch({ type: "countInEnded" });
  transport = metronomeTransport.get();
  const sounding = anchor?.playing === true;
  if (held && metronomeSettings.get().rampOn) setHeld(null);
  stepHeld(now);
  return {
    stopwatch: transport.phase === "stopped" ? transport.accumulatedMs : transport.accumulatedMs + Math.max(0, exactMs),
    countIn: transport.phase === "countingIn" && sounding && exactMs < 0 && anchor.beat >= 0 ? anchor.beat + 1 : null,
    heardBpm: transport.phase === "playing" && sounding && anchor.bpm > 0 ? Math.round(anchor.bpm) : null,
    beat: transport.phase === "playing" && sounding ? anchor.beat : -1,
  };
}

// ---- a held tempo arrow ----

// The press applies one step; the frames add the rest, and the release the steps due since the
// last frame, so that how far the tempo goes depends only on how long the key was held. The caller
// records the tempo reached.
export function beginHold(key: string, delta: number, now: number): void {
  if (held?.key === key) return;
  setHeld({ key, delta, since: now, taken: 1 });
  changeSettings((s) => ({ ...s, bpm: holdFrame({ ...held!, taken: 0 }, s.bpm, now).bpm }));
}

// `now` is the moment of a key's release; a blur or leaving the screen ends the hold as it stands.
export function endHold(key?: string, now?: number): boolean {
  if (!held || (key !== undefined && key !== held.key)) return false;
  if (now !== undefined && !metronomeSettings.get().rampOn) stepHeld(now);
  setHeld(null);
  return true;
}

// ---- presets ----

export function openPreset(preset: Preset): void {
  activePresetId.set(preset.id);
  applyPreset(preset);
  libraryApi.markPresetPlayed(preset.id).catch(() => undefined);
}

export function applyPreset(preset: Preset): void {
  store(settingsOfPreset(preset, metronomeSettings.get().skipPercent));
  if (running()) dispatch({ type: "restart", countIn: metronomeSettings.get().countIn, playedMs: clock.exactAt(pageNow()) });
}

export function forgetDeleted(ids: readonly Id[]): void {
  const active = activePresetId.get();
  if (active !== null && ids.includes(active)) activePresetId.set(null);
}

async function refetchPresets(): Promise<void> {
  await queryClient.invalidateQueries({ queryKey: ["library", "presets"] });
}

// Saves under the name the dialog holds: the preset's id once it is saved (and listed again), or
// null when nothing was saved. A failure rejects with the library's error.
export async function savePreset(text: string, presets: readonly Preset[]): Promise<Id | null> {
  const active = presets.find((preset) => preset.id === activePresetId.get()) ?? null;
  const kind = saveKind(text, active);
  if (kind === null) return null;
  const fields = presetFields(metronomeSettings.get());
  if (kind === "new") {
    const name = presetName(text);
    const saved = await runMutation(
      libraryMutation("presets", "save", () => libraryApi.savePreset(name, fields)),
      undefined,
    );
    activePresetId.set(saved.id);
    await refetchPresets();
    return saved.id;
  }
  const id = active!.id;
  await runMutation(
    libraryMutation("presets", "update", () => libraryApi.updatePreset(id, fields)),
    undefined,
  );
  await refetchPresets();
  return id;
}

// For tests: back to a page that has just loaded.
export function resetMetronomeForTests(): void {
  metronomeSettings.set(readSettings());
  metronomeTransport.set(stoppedTransport);
  activePresetId.set(readListState(presetsStateKey, true, "activeId").open);
  clock.reset();
  awaitingStart = false;
  playedBase = 0;
  setHeld(null);
}
