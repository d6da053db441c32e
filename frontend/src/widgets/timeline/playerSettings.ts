// The progression player's settings: the tempo, click, count-in and strum pattern of the chords
// screen's stored state. Only those four fields are read and written here; a write keeps every
// other field of the stored object as it is.
import { createStore, readStored, writeStored, type Store } from "../../services/store";
import type { Pattern, ProgressionSettings } from "../../features/playback";

export const chordsScreenKey = "quavelin.chordsScreen";
export const defaultProgressionSettings: ProgressionSettings = { tempo: 90, countIn: false, click: false, pattern: "bar" };
const patterns: readonly Pattern[] = ["bar", "beat", "arpeggio"];

function storedObject(): Record<string, unknown> {
  const text = readStored(chordsScreenKey);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function readProgressionSettings(stored: Record<string, unknown>): ProgressionSettings {
  const { tempo, countIn, click, strum } = stored;
  const d = defaultProgressionSettings;
  return {
    tempo: typeof tempo === "number" && Number.isFinite(tempo) ? Math.min(240, Math.max(40, Math.round(tempo))) : d.tempo,
    countIn: typeof countIn === "boolean" ? countIn : d.countIn,
    click: typeof click === "boolean" ? click : d.click,
    pattern: patterns.includes(strum as Pattern) ? (strum as Pattern) : d.pattern,
  };
}

const inner = createStore<ProgressionSettings>(readProgressionSettings(storedObject()));

export const progressionSettings: Store<ProgressionSettings> = {
  get: inner.get,
  use: inner.use,
  subscribe: inner.subscribe,
  set(next) {
    inner.set(next);
    const { tempo, countIn, click, pattern } = next;
    writeStored(chordsScreenKey, JSON.stringify({ ...storedObject(), tempo, countIn, click, strum: pattern }));
  },
};
