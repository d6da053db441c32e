// The metronome screen's rules without React or commands: its transport, the stopwatch text, the
// keys and how a held tempo arrow speeds up, and what a preset holds, says and counts as edited.
import type { Preset, PresetSettings } from "../../bridge/records";
import { cutName } from "../../kit/chars";
import {
  metronomeLimits,
  sanitizeMetronomeSettings,
  snapToStep,
  styleNames,
  type MetronomeSettings,
  type SubdivisionName,
} from "../playback";

// ---- transport ----

export type Phase = "stopped" | "countingIn" | "playing";

export interface MetronomeTransport {
  phase: Phase;
  accumulatedMs: number;
}

export const stoppedTransport: MetronomeTransport = { phase: "stopped", accumulatedMs: 0 };

export type TransportEvent =
  | { type: "main"; countIn: boolean; playedMs: number }
  | { type: "reset"; playedMs: number }
  | { type: "leave" }
  | { type: "countInEnded" }
  | { type: "engineStopped"; playedMs: number }
  | { type: "startFailed" }
  | { type: "restart"; countIn: boolean; playedMs: number };

export type TransportEffect = "start" | "stop" | null;

const startPhase = (countIn: boolean): Phase => (countIn ? "countingIn" : "playing");

export function reduceMetronome(
  transport: MetronomeTransport,
  event: TransportEvent,
): { transport: MetronomeTransport; effect: TransportEffect } {
  const running = transport.phase !== "stopped";
  const unchanged = { transport, effect: null };
  switch (event.type) {
    case "main":
      if (!running) return { transport: { ...transport, phase: startPhase(event.countIn) }, effect: "start" };
      return {
        transport: { phase: "stopped", accumulatedMs: transport.accumulatedMs + Math.max(0, event.playedMs) },
        effect: "stop",
      };
    case "reset":
      // While running the stopwatch shows accumulated + played, so this reads 0 at this moment.
      return { transport: { ...transport, accumulatedMs: running ? -Math.max(0, event.playedMs) : 0 }, effect: null };
    case "leave":
      return { transport: stoppedTransport, effect: running ? "stop" : null };
    case "countInEnded":
      return transport.phase === "countingIn" ? { transport: { ...transport, phase: "playing" }, effect: null } : unchanged;
    case "engineStopped":
      if (!running) return unchanged;
      return {
        transport: { phase: "stopped", accumulatedMs: transport.accumulatedMs + Math.max(0, event.playedMs) },
        effect: null,
      };
    case "startFailed":
      return running ? { transport: { ...transport, phase: "stopped" }, effect: null } : unchanged;
    case "restart":
      if (!running) return unchanged;
      return {
        transport: {
          phase: startPhase(event.countIn),
          accumulatedMs: transport.accumulatedMs + Math.max(0, event.playedMs),
        },
        effect: "start",
      };
  }
}

// Whole seconds, truncated: mm:ss, or h:mm:ss from an hour on.
export function stopwatchText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

// ---- keys ----

export type MetronomeKey =
  { kind: "main" } | { kind: "tempo"; delta: number } | { kind: "tap" } | { kind: "countIn" } | { kind: "cancel" };

export interface KeyContext {
  phase: Phase;
  rampOn: boolean;
  // where the focus is: a text field takes every key, a slider keeps its arrows
  focus: "text" | "slider" | "other";
}

// The action a screen key press stands for, or null for a key the screen leaves alone.
export function metronomeKey(key: string, shift: boolean, context: KeyContext): MetronomeKey | null {
  if (context.focus === "text") return null;
  switch (key.length === 1 ? key.toLowerCase() : key) {
    case " ":
      return { kind: "main" };
    case "ArrowUp":
    case "ArrowDown":
      if (context.rampOn || context.focus === "slider") return null;
      return { kind: "tempo", delta: (key === "ArrowUp" ? 1 : -1) * (shift ? 5 : 1) };
    case "t":
      return context.rampOn ? null : { kind: "tap" };
    case "c":
      return context.phase === "stopped" ? { kind: "countIn" } : null;
    case "Escape":
      return context.phase === "countingIn" ? { kind: "cancel" } : null;
    default:
      return null;
  }
}

const heldPauseMs = 350;
const rampUpSeconds = 34 / 18;

// Steps a tempo arrow held for `heldMs` has made: one at the press, a pause, then 6 steps a second
// growing by 18 a second each second up to 40 a second.
export function heldSteps(heldMs: number): number {
  if (heldMs < heldPauseMs) return 1;
  const t = (heldMs - heldPauseMs) / 1000;
  const rising = Math.min(t, rampUpSeconds);
  return 1 + Math.floor(6 * rising + 9 * rising * rising + 40 * Math.max(0, t - rampUpSeconds));
}

export interface HeldArrow {
  key: string;
  delta: number;
  since: number;
  taken: number;
}

// The bpm after a frame of a held arrow, and the steps taken so far.
export function holdFrame(held: HeldArrow, bpm: number, now: number): { bpm: number; taken: number } {
  const due = heldSteps(now - held.since);
  if (due <= held.taken) return { bpm, taken: held.taken };
  return { bpm: snapToStep(bpm + held.delta * (due - held.taken), metronomeLimits.bpm), taken: due };
}

// ---- presets ----

export const presetNameLength = 38;

export function presetName(text: string): string {
  return cutName(text, presetNameLength);
}

// What saving under a name does: nothing for a blank name, an update of the active preset under
// its own name, else a new preset.
export function saveKind(text: string, active: Pick<Preset, "name"> | null): "update" | "new" | null {
  const name = presetName(text);
  if (name === "") return null;
  return active !== null && name === active.name ? "update" : "new";
}

export function presetFields(settings: MetronomeSettings): PresetSettings {
  return {
    bpm: settings.bpm,
    beats: settings.beats,
    accents: [...settings.accents],
    subdivision: settings.subdivision,
    sound: settings.sound,
    rampOn: settings.rampOn,
    ramp: { ...settings.ramp },
    countIn: settings.countIn,
  };
}

export function settingsOfPreset(preset: PresetSettings, skipPercent: number): MetronomeSettings {
  return sanitizeMetronomeSettings({ ...presetFields(preset as MetronomeSettings), skipPercent });
}

// Everything a preset stores but the skip percentage, which it does not keep.
export function presetEdited(settings: MetronomeSettings, preset: PresetSettings): boolean {
  const a = settings.ramp;
  const b = preset.ramp;
  return (
    settings.bpm !== preset.bpm ||
    settings.beats !== preset.beats ||
    settings.sound !== preset.sound ||
    settings.subdivision !== preset.subdivision ||
    settings.countIn !== preset.countIn ||
    settings.rampOn !== preset.rampOn ||
    a.start !== b.start ||
    a.target !== b.target ||
    a.increase !== b.increase ||
    a.every !== b.every ||
    settings.accents.length !== preset.accents.length ||
    settings.accents.some((on, i) => on !== preset.accents[i])
  );
}

const subdivisionNames: Record<SubdivisionName, string> = { none: "Click", eighth: "8th notes", triplet: "Triplets" };

export function presetSummary(preset: PresetSettings): string {
  const tempo = preset.rampOn ? `Ramp ${preset.ramp.start} → ${preset.ramp.target}` : `${preset.bpm} BPM`;
  if (preset.sound === "click")
    return `${tempo} · ${preset.beats} beats · ${subdivisionNames[preset.subdivision as SubdivisionName] ?? preset.subdivision}`;
  return `${tempo} · ${styleNames.get(preset.sound) ?? preset.sound}`;
}
