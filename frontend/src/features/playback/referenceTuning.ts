// The one tuning and capo the chords, progressions and scales screens share, kept in local
// storage and resolved against the built-in and the user's tunings.
import { readStored, writeStored, createStore } from "../../services/store";
import { chordEntry, displayName, rootPcOf, type ShownChord } from "../../theory/chordCatalogue";
import { mod12, rootName } from "../../theory/notes";
import {
  allowedOnScreens,
  defaultTuning,
  isTabTuningId,
  isUserTuningId,
  tuningById,
  tuningFromTabId,
  withCapo,
  type Tuning,
} from "../../theory/tunings";
import { cachedUserTunings, subscribeUserTunings } from "../tunings";

export const referenceTuningKey = "quavelin.referenceTuning";
// Older versions kept the tuning in the scales screen's state.
const olderScalesKey = "quavelin.scalesScreen";

export interface ReferenceSetting {
  tuning: string;
  capo: number;
}

export const defaultReferenceSetting: ReferenceSetting = { tuning: "standardE", capo: 0 };

function readCapo(value: unknown): number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 12 ? value : 0;
}

/** A stored value: an id text (the older form, capo 0) or {tuning, capo}; anything else the default. */
export function parseReferenceSetting(value: unknown): ReferenceSetting {
  if (typeof value === "string") return { tuning: value, capo: 0 };
  if (value && typeof value === "object" && !Array.isArray(value)) {
    const { tuning, capo } = value as { tuning?: unknown; capo?: unknown };
    if (typeof tuning === "string") return { tuning, capo: readCapo(capo) };
  }
  return defaultReferenceSetting;
}

function parseText(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function storageReadable(): boolean {
  try {
    void window.localStorage.length;
    return true;
  } catch {
    return false;
  }
}

/** Reads the setting at start; moves an older scales screen's tuning over on the first start. */
export function readReferenceSetting(): ReferenceSetting {
  if (!storageReadable()) return defaultReferenceSetting;
  const stored = readStored(referenceTuningKey);
  if (stored !== null) return parseReferenceSetting(parseText(stored));
  const older = parseText(readStored(olderScalesKey) ?? "");
  const tuning = older && typeof older === "object" && !Array.isArray(older) ? (older as { tuning?: unknown }).tuning : undefined;
  const moved = { ...parseReferenceSetting(tuning), capo: 0 };
  writeStored(referenceTuningKey, JSON.stringify(moved));
  return moved;
}

/** The tuning an id names on these screens: the standard tuning when it names none they allow. */
export function resolveReferenceTuning(id: string, own: readonly Tuning[] | undefined): Tuning {
  let found: Tuning | undefined;
  if (isUserTuningId(id)) found = own?.find((t) => t.id === id);
  else if (isTabTuningId(id)) found = tuningFromTabId(id, own ?? []);
  else found = tuningById(id);
  return found && allowedOnScreens(found) ? found : defaultTuning;
}

const sameTuning = (a: Tuning, b: Tuning) =>
  a.id === b.id &&
  a.name === b.name &&
  a.flats === b.flats &&
  a.strings.length === b.strings.length &&
  a.strings.every((p, i) => p === b.strings[i]);

const setting = createStore<ReferenceSetting>(readReferenceSetting());
const resolved = createStore<Tuning>(resolveReferenceTuning(setting.get().tuning, cachedUserTunings()));
const capoStore = createStore<number>(setting.get().capo);
const sounding = createStore<Tuning>(withCapo(resolved.get(), capoStore.get()));

function resolveAgain(): void {
  const next = resolveReferenceTuning(setting.get().tuning, cachedUserTunings());
  const capo = setting.get().capo;
  const tuningChanged = !sameTuning(next, resolved.get());
  if (tuningChanged) resolved.set(next);
  if (capo !== capoStore.get()) capoStore.set(capo);
  if (tuningChanged || !sameTuning(sounding.get(), withCapo(resolved.get(), capo))) sounding.set(withCapo(resolved.get(), capo));
}

subscribeUserTunings(resolveAgain);

function change(next: ReferenceSetting): void {
  const now = setting.get();
  if (now.tuning === next.tuning && now.capo === next.capo) return;
  setting.set(next);
  writeStored(referenceTuningKey, JSON.stringify(next));
  resolveAgain();
}

export const referenceTuning = { get: resolved.get, use: resolved.use, subscribe: resolved.subscribe };
export const referenceCapo = { get: capoStore.get, use: capoStore.use, subscribe: capoStore.subscribe };
/** The reference tuning with the capo applied: what the strings really sound. */
export const soundingTuning = { get: sounding.get, use: sounding.use, subscribe: sounding.subscribe };

export function setReferenceTuning(id: string): void {
  change({ tuning: id, capo: setting.get().capo });
}

export function setReferenceCapo(n: number): void {
  change({ tuning: setting.get().tuning, capo: readCapo(n) });
}

// For tests, which start from what they stored.
export function reloadReferenceSetting(): void {
  setting.set(readReferenceSetting());
  resolveAgain();
}

/** The shape a player fingers behind the capo for a chord that sounds as given, or none. */
export function capoShapeName({ chord, bass }: ShownChord, capo: number): string | undefined {
  if (capo === 0) return undefined;
  const shape = chordEntry(rootName(mod12(rootPcOf(chord) - capo)), chord.kind);
  return `${displayName({ chord: shape, ...(bass === undefined ? {} : { bass: mod12(bass - capo) }) })} shape`;
}
