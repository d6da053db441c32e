// The metronome settings every practice screen shares: limits, defaults, the operations that edit
// a value without breaking its invariants, and tap-tempo arithmetic. No state, no commands.
import { snapToStep, type Range } from "../../kit/numbers";
import { drumBeats } from "../../theory/drumBeats";

export {
  dragStep,
  minutesSeconds as formatMinutesSeconds,
  parseNumber as parseNumberField,
  readMinutesSeconds as parseMinutesSeconds,
  snapToStep,
} from "../../kit/numbers";
export { metronomeSounds } from "../../theory/drumBeats";

export const metronomeLimits = {
  bpm: { min: 30, max: 300, step: 1 },
  beats: { min: 2, max: 8, step: 1 },
  skipPercent: { min: 0, max: 70, step: 5 },
  rampBpm: { min: 30, max: 300, step: 1 },
  increase: { min: 1, max: 50, step: 1 },
  every: { min: 1, max: 32, step: 1 },
} as const satisfies Record<string, Range>;

export type SubdivisionName = "none" | "eighth" | "triplet";

export interface Ramp {
  start: number;
  target: number;
  increase: number;
  every: number;
}

export interface MetronomeSettings {
  bpm: number;
  beats: number;
  accents: boolean[];
  subdivision: SubdivisionName;
  sound: string;
  skipPercent: number;
  rampOn: boolean;
  ramp: Ramp;
  countIn: boolean;
}

/** The `settings` argument of `metronome_start` and `metronome_update`. */
export interface MetronomeJson {
  readonly [key: string]: unknown;
  bpm: number;
  beats: number;
  accents: boolean[];
  subdivision: SubdivisionName;
  sound: string;
  skipPercent: number;
  ramp: Ramp | null;
  countIn: boolean;
  /** Keeps time and reports positions without being heard; absent means false. */
  muted?: boolean;
  /** The bar the count starts from, so a resumed ramp keeps the tempo it reached; absent means 0. */
  startBar?: number;
}

// The screen's settings as the metronome commands read them: the ramp goes only when it is on.
export function metronomeSettingsOf(settings: MetronomeSettings): MetronomeJson {
  return {
    bpm: settings.bpm,
    beats: settings.beats,
    accents: [...settings.accents],
    subdivision: settings.subdivision,
    sound: settings.sound,
    skipPercent: settings.skipPercent,
    ramp: settings.rampOn ? { ...settings.ramp } : null,
    countIn: settings.countIn,
  };
}

export const metronomeDefaults: MetronomeSettings = Object.freeze({
  bpm: 100,
  beats: 4,
  accents: [true, false, false, false],
  subdivision: "none",
  sound: "click",
  skipPercent: 0,
  rampOn: false,
  ramp: { start: 80, target: 120, increase: 4, every: 4 },
  countIn: true,
}) as MetronomeSettings;

export const drumBeatStyles = drumBeats;

export const subdivisionOptions: readonly { value: SubdivisionName; label: string }[] = [
  { value: "none", label: "None" },
  { value: "eighth", label: "8th" },
  { value: "triplet", label: "Triplets" },
];

export const soundLabels: ReadonlyMap<string, string> = new Map([
  ["click", "Click"],
  ...drumBeats.map((b) => [b.id, `${b.style} · ${b.name}`] as const),
]);
export const styleNames: ReadonlyMap<string, string> = new Map(drumBeats.map((b) => [b.id, `${b.style} ${b.name}`]));
export const styleBeats: ReadonlyMap<string, number> = new Map(drumBeats.map((b) => [b.id, b.beats]));

export function resizeAccents(accents: readonly boolean[], n: number): boolean[] {
  return Array.from({ length: n }, (_, i) => accents[i] ?? false);
}

export function setBeats(settings: MetronomeSettings, n: number): MetronomeSettings {
  const beats = snapToStep(n, metronomeLimits.beats);
  return { ...settings, beats, accents: resizeAccents(settings.accents, beats) };
}

export function toggleAccent(settings: MetronomeSettings, index: number): MetronomeSettings {
  if (index < 0 || index >= settings.beats) return settings;
  return { ...settings, accents: settings.accents.map((on, i) => (i === index ? !on : on)) };
}

export function setRampStart(settings: MetronomeSettings, bpm: number): MetronomeSettings {
  const start = snapToStep(bpm, metronomeLimits.rampBpm);
  return { ...settings, ramp: { ...settings.ramp, start, target: Math.max(settings.ramp.target, start) } };
}

export function setRampTarget(settings: MetronomeSettings, bpm: number): MetronomeSettings {
  const target = snapToStep(bpm, metronomeLimits.rampBpm);
  return { ...settings, ramp: { ...settings.ramp, target, start: Math.min(settings.ramp.start, target) } };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function numberOr(value: unknown, fallback: number, range: Range): number {
  return typeof value === "number" && Number.isFinite(value) ? snapToStep(value, range) : fallback;
}

export function sanitizeMetronomeSettings(value: unknown): MetronomeSettings {
  const d = metronomeDefaults;
  if (!isObject(value)) return { ...d, accents: [...d.accents], ramp: { ...d.ramp } };
  const beats = numberOr(value.beats, d.beats, metronomeLimits.beats);
  const accents =
    Array.isArray(value.accents) && value.accents.every((a) => typeof a === "boolean")
      ? resizeAccents(value.accents as boolean[], beats)
      : resizeAccents(d.accents, beats);
  const ramp = isObject(value.ramp) ? value.ramp : {};
  const start = numberOr(ramp.start, d.ramp.start, metronomeLimits.rampBpm);
  const target = numberOr(ramp.target, d.ramp.target, metronomeLimits.rampBpm);
  const subdivisions = subdivisionOptions.map((o) => o.value as string);
  return {
    bpm: numberOr(value.bpm, d.bpm, metronomeLimits.bpm),
    beats,
    accents,
    subdivision:
      typeof value.subdivision === "string" && subdivisions.includes(value.subdivision)
        ? (value.subdivision as SubdivisionName)
        : d.subdivision,
    sound: typeof value.sound === "string" && soundLabels.has(value.sound) ? value.sound : d.sound,
    skipPercent: numberOr(value.skipPercent, d.skipPercent, metronomeLimits.skipPercent),
    rampOn: typeof value.rampOn === "boolean" ? value.rampOn : d.rampOn,
    ramp: {
      start,
      target: Math.max(start, target),
      increase: numberOr(ramp.increase, d.ramp.increase, metronomeLimits.increase),
      every: numberOr(ramp.every, d.ramp.every, metronomeLimits.every),
    },
    countIn: typeof value.countIn === "boolean" ? value.countIn : d.countIn,
  };
}

// ---- tap tempo ----

const tapRestartMs = 2000;
const tapsKept = 8;

export function addTap(taps: readonly number[], now: number): number[] {
  const last = taps.at(-1);
  if (last === undefined || now - last > tapRestartMs) return [now];
  return [...taps, now].slice(-tapsKept);
}

export function tapBpm(taps: readonly number[]): number | null {
  if (taps.length < 3) return null;
  const interval = (taps.at(-1)! - taps[0]!) / (taps.length - 1);
  if (interval <= 0) return 300;
  return snapToStep(Math.round(60000 / interval), metronomeLimits.bpm);
}

// ---- saving one value at a time ----

// At most one save runs; a newer value of a key replaces its waiting value and keeps its place.
export function serialSaveQueue<K, V>(
  save: (key: K, value: V) => Promise<unknown>,
  { failed, settled }: { failed: (error: unknown) => void; settled: (key: K) => void },
) {
  const waiting = new Map<K, V>();
  let running = false;
  let idle: Promise<void> = Promise.resolve();
  let done: () => void = () => undefined;

  async function drain(): Promise<void> {
    for (let next = waiting.entries().next(); !next.done; next = waiting.entries().next()) {
      const [key, value] = next.value;
      waiting.delete(key);
      try {
        await save(key, value);
        if (!waiting.has(key)) settled(key);
      } catch (error) {
        failed(error);
      }
    }
    running = false;
    done();
  }

  return {
    save(key: K, value: V): void {
      waiting.set(key, value);
      if (running) return;
      running = true;
      idle = new Promise((resolve) => (done = resolve));
      void drain();
    },
    pending: () => running || waiting.size > 0,
    idle: () => idle,
  };
}
