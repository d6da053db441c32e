// The Chords screen's state, kept in local storage after every change and read back field by
// field, and the voicing shown for the current chord, which lives only in memory. The progression
// player's tempo, click, count-in and strum pattern share the stored object but are the timeline's
// settings store: each side writes its own fields and keeps the other's.
import { navigate } from "../../services/navigation";
import { createStore, readStored, writeStored, type Store } from "../../services/store";
import { createColumnStore } from "../../services/settings";
import { chordEntryById, type ChordTier } from "../../theory/chordCatalogue";
import type { Mark } from "../../theory/identify";
import { rootNames } from "../../theory/notes";
import { keyName, parseKey, progressionById, type CatalogueProgression, type Key } from "../../theory/progressions";
import type { PickerRoot } from "../../widgets/chordPicker";
import { chordsScreenKey, progressionSettings } from "../../widgets/timeline";

export { chordsScreenKey };
/** The transport's settings: the timeline's store, so the two views never write over each other. */
export const playerSettings = progressionSettings;

export const chordsColumn = createColumnStore("quavelin.chordsColumn");

export type ChordsView = "chords" | "progressions" | "identify";
export type DotsMode = "fingers" | "notes" | "degrees";

export interface ChordsScreenState {
  view: ChordsView;
  tier: ChordTier;
  root: PickerRoot;
  chord: string;
  bass: number | null;
  dots: DotsMode;
  progression: string;
  keys: Record<string, string>;
  marks: Mark[];
}

export const firstProgression = "pop-axis";
export const tempoLimits = { min: 40, max: 240 } as const;

export const defaultChordsScreen: ChordsScreenState = {
  view: "chords",
  tier: "beginner",
  root: "all",
  chord: "C:major",
  bass: null,
  dots: "fingers",
  progression: firstProgression,
  keys: {},
  marks: [null, null, null, null, null, null],
};

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

const isWhole = (v: unknown, low: number, high: number): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= low && v <= high;

function readKeys(value: unknown): Record<string, string> {
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const keys: Record<string, string> = {};
  for (const [id, name] of Object.entries(value as Record<string, unknown>)) {
    const progression = progressionById(id);
    const key = typeof name === "string" ? parseKey(name) : undefined;
    if (progression && key && key.mode === progression.key.mode) keys[id] = name as string;
  }
  return keys;
}

function readMarks(value: unknown): Mark[] {
  if (!Array.isArray(value) || value.length < 3 || value.length > 10) return [...defaultChordsScreen.marks];
  return value.map((m: unknown) => (m === "x" ? "x" : isWhole(m, 0, 15) ? m : null));
}

/** Field by field: what does not read takes its default. */
export function readChordsScreen(text: string | null): ChordsScreenState {
  let value: unknown;
  try {
    value = text === null ? undefined : JSON.parse(text);
  } catch {
    value = undefined;
  }
  const d = defaultChordsScreen;
  if (!value || typeof value !== "object" || Array.isArray(value)) return { ...d, marks: [...d.marks] };
  const v = value as Record<string, unknown>;
  const chordRead = typeof v.chord === "string" && chordEntryById(v.chord) !== undefined;
  return {
    view: oneOf(v.view, ["chords", "progressions", "identify"], d.view),
    tier: oneOf(v.tier, ["beginner", "intermediate", "advanced"], d.tier),
    root: oneOf(v.root, ["all", ...rootNames], d.root),
    chord: chordRead ? (v.chord as string) : d.chord,
    bass: chordRead && isWhole(v.bass, 0, 11) ? v.bass : null,
    dots: oneOf(v.dots, ["fingers", "notes", "degrees"], d.dots),
    progression: typeof v.progression === "string" && v.progression !== "" ? v.progression : d.progression,
    keys: readKeys(v.keys),
    marks: readMarks(v.marks),
  };
}

export const chordsScreen: Store<ChordsScreenState> = createStore(readChordsScreen(readStored(chordsScreenKey)));

export function patchChordsScreen(fields: Partial<ChordsScreenState>): void {
  const next = { ...chordsScreen.get(), ...fields };
  chordsScreen.set(next);
  const { tempo, countIn, click, pattern } = progressionSettings.get();
  writeStored(chordsScreenKey, JSON.stringify({ ...next, tempo, countIn, click, strum: pattern }));
}

// For tests, which start from what they stored.
export function reloadChordsScreen(): void {
  chordsScreen.set(readChordsScreen(readStored(chordsScreenKey)));
}

/** Opens the Progressions view on a progression ("Show it" after saving one). */
export function showProgression(id: string): void {
  patchChordsScreen({ view: "progressions", progression: id });
  navigate("chords");
}

/** The key a built-in progression plays in: the stored one when it has the progression's mode. */
export function keyFor(state: Pick<ChordsScreenState, "keys">, progression: CatalogueProgression): Key {
  const stored = state.keys[progression.id];
  const key = stored === undefined ? undefined : parseKey(stored);
  return key && key.mode === progression.key.mode ? key : progression.key;
}

export function setProgressionKey(progression: CatalogueProgression, key: Key): void {
  patchChordsScreen({ keys: { ...chordsScreen.get().keys, [progression.id]: keyName(key) } });
}

/** The voicing shown for the current chord: which chord and strings it was chosen for, and its place. */
export interface VoicingChoice {
  showing: string;
  index: number;
}

export const voicingChoice = createStore<VoicingChoice | null>(null);

export function showingKey(tileId: string, strings: readonly number[]): string {
  return `${tileId}@${strings.join("-")}`;
}

/** A different chord or tuning starts again at the first voicing; the index never passes the last. */
export function shownVoicingIndex(choice: VoicingChoice | null, showing: string, count: number): number {
  if (!choice || choice.showing !== showing || count === 0) return 0;
  return Math.min(Math.max(0, choice.index), count - 1);
}

export function chooseVoicing(showing: string, index: number): void {
  voicingChoice.set({ showing, index });
}
