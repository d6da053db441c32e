// The one instrument the theory screens sound their chords and notes with: the default
// General-MIDI electric guitar, another program, or a pack instrument prepared as "reference".
import type { JsonRecord } from "../../bridge/records";
import { logError } from "../../services/log";
import { createStore, readStored, writeStored } from "../../services/store";
import { engine } from "./engineClient";
import { cachedPacks, onPacksChange } from "./packs";
import {
  buildSoundPlan,
  choosableSounds,
  type PlanEntry,
  preparePacks,
  type SoundTrack,
  type TrackSoundChoice,
} from "./soundPlan";

export const referenceSoundKey = "quavelin.referenceSound";
export const referenceTrack: SoundTrack = { index: 0, program: 27, percussion: false, stringed: true };
export const defaultReferencePlan: PlanEntry = { kind: "gm", program: 27 };

export interface AuditionNote extends JsonRecord {
  key: number;
  velocity: number;
  string?: number;
  offsetMs: number;
  lengthMs: number;
  releaseMs?: number;
}

export function readReferenceChoice(text: string | null): TrackSoundChoice {
  if (text === null) return "file";
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return "file";
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return "file";
  const { sound, program } = value as { sound?: unknown; program?: unknown };
  if (typeof sound === "string" && (choosableSounds as readonly string[]).includes(sound))
    return { sound: sound as (typeof choosableSounds)[number] };
  if (typeof program === "number" && Number.isInteger(program) && program >= 0 && program <= 127) return { program };
  return "file";
}

function planFor(choice: TrackSoundChoice): PlanEntry {
  return buildSoundPlan([referenceTrack], new Map([[0, choice]]), cachedPacks()).tracks.get(0) ?? defaultReferencePlan;
}

const initialChoice = readReferenceChoice(readStored(referenceSoundKey));
export const referenceSound = createStore<{ choice: TrackSoundChoice; plan: PlanEntry }>({
  choice: initialChoice,
  plan: planFor(initialChoice),
});
export const referenceSoundLoading = createStore(false);

let users = 0;
let prepared: Promise<PlanEntry> = Promise.resolve(defaultReferencePlan);
let preparations = 0;
let auditions = 0;
const listeners = new Set<() => void>();

async function prepare(): Promise<PlanEntry> {
  const r = ++preparations;
  const plan = referenceSound.get().plan;
  if (plan.kind === "gm") {
    referenceSoundLoading.set(false);
    return plan;
  }
  referenceSoundLoading.set(true);
  const tones = plan.tone
    ? [
        { channel: 0, ...plan.tone },
        { channel: 63, ...plan.tone },
      ]
    : [];
  try {
    const answer = await preparePacks([plan.instrument], tones, "reference");
    return Array.isArray(answer) && answer[0] === null ? plan : defaultReferencePlan;
  } catch (error) {
    if (r === preparations && users > 0) logError("reference sound", error);
    return defaultReferencePlan;
  } finally {
    if (r === preparations) referenceSoundLoading.set(false);
  }
}

export function onReferenceSoundChange(callback: () => void): () => void {
  listeners.add(callback);
  return () => listeners.delete(callback);
}

export function holdReferenceSound(): () => void {
  users += 1;
  prepared = prepare();
  let held = true;
  return () => {
    if (held) users -= 1;
    held = false;
  };
}

export async function preparedReferenceSound(): Promise<PlanEntry> {
  for (;;) {
    const waiting = prepared;
    const plan = await waiting;
    if (waiting === prepared) return plan;
  }
}

export async function auditionNotes(notes: AuditionNote[], { ringOut = false } = {}): Promise<boolean> {
  const n = ++auditions;
  const plan = await preparedReferenceSound();
  if (n !== auditions) return false;
  const sent = ringOut && plan.kind === "pack" ? notes.map((note) => ({ ...note, lengthMs: 4000, releaseMs: 1000 })) : notes;
  const target = plan.kind === "pack" ? { slot: plan.slot } : { program: plan.program };
  await engine.audition(sent, target).catch(() => undefined);
  return true;
}

export function auditionString(key: number, string: number): Promise<boolean> {
  return auditionNotes([{ key, velocity: 100, string, offsetMs: 0, lengthMs: 1200 }], { ringOut: true });
}

export function stopAudition(): void {
  auditions += 1;
  engine.auditionStop().catch(() => undefined);
}

function setChoice(choice: TrackSoundChoice): void {
  const before = referenceSound.get().plan;
  const plan = planFor(choice);
  referenceSound.set({ choice, plan });
  if (JSON.stringify(plan) === JSON.stringify(before)) return;
  if (users > 0) {
    prepared = prepare();
    stopAudition();
  } else prepared = Promise.resolve(plan.kind === "gm" ? plan : defaultReferencePlan);
  for (const listener of [...listeners]) listener();
}

export function chooseReferenceSound(choice: TrackSoundChoice): void {
  writeStored(referenceSoundKey, JSON.stringify(choice));
  setChoice(choice);
}

onPacksChange(() => setChoice(referenceSound.get().choice));

// ---- chord auditions ----

export type Shape = readonly (number | null)[];

export function chordNotes(shape: Shape, strings: readonly number[]): { key: number; string: number }[] {
  const out: { key: number; string: number }[] = [];
  shape.forEach((fret, i) => {
    if (fret !== null && strings[i] !== undefined) out.push({ key: strings[i] + fret, string: strings.length - i });
  });
  return out;
}

export function strumAudition(shape: Shape, strings: readonly number[]): AuditionNote[] {
  return chordNotes(shape, strings).map((n, i) => ({ ...n, velocity: 100, offsetMs: i * 25, lengthMs: 2000 }));
}

export function arpeggioAudition(shape: Shape, strings: readonly number[]): AuditionNote[] {
  const notes = chordNotes(shape, strings);
  const total = (notes.length - 1) * 250 + 1000;
  return notes.map((n, i) => ({ ...n, velocity: 100, offsetMs: i * 250, lengthMs: total - i * 250 }));
}

// ---- sound kinds, for icons ----

export type SoundKind = "guitar" | "bass" | "drums" | "piano" | "strings" | "horns" | "other";

export function soundKindOfProgram(p: number): SoundKind {
  if (p >= 0 && p <= 7) return "piano";
  if (p >= 24 && p <= 31) return "guitar";
  if (p >= 32 && p <= 39) return "bass";
  if (p >= 40 && p <= 47) return "strings";
  if (p >= 56 && p <= 79) return "horns";
  return "other";
}

export function soundKindOfTrack(track: SoundTrack): SoundKind {
  return track.percussion ? "drums" : soundKindOfProgram(track.program);
}

export function soundKindOfPlan(entry: PlanEntry): SoundKind {
  if (entry.kind === "gm") return soundKindOfProgram(entry.program);
  return entry.role === "electric" ? "guitar" : (entry.role as SoundKind);
}

export function soundKindOf(track: SoundTrack, entry: PlanEntry | undefined): SoundKind {
  if (entry?.kind === "pack") return soundKindOfPlan(entry);
  if (entry?.kind === "gm" && !track.percussion) return soundKindOfProgram(entry.program);
  return soundKindOfTrack(track);
}
