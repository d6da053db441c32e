// What the needle meter shows for a reading: the nearest note, its deviation, the needle's angle
// and how the needle eases towards it. Pure, so every display frame is a function of its inputs.
import { mod12, sharpNames } from "../../theory/notes";

/** The last pitch the tuner heard; `endedAt` is set once the pitch ended (performance.now() ms). */
export type ReadingRecord = { hz: number; endedAt: number | null } | null;

export type ShownReading = { kind: "live"; hz: number } | { kind: "held"; hz: number } | { kind: "empty" };

/** How long a reading stays on the meter, dimmed, after the pitch ended. */
export const heldMs = 2000;

export function readingAfter(record: ReadingRecord, hz: number | null, now: number): ReadingRecord {
  if (hz !== null) return { hz, endedAt: null };
  if (record === null || record.endedAt !== null) return record;
  return { hz: record.hz, endedAt: now };
}

export function readingShown(record: ReadingRecord, now: number): ShownReading {
  if (record === null) return { kind: "empty" };
  if (record.endedAt === null) return { kind: "live", hz: record.hz };
  if (now - record.endedAt < heldMs) return { kind: "held", hz: record.hz };
  return { kind: "empty" };
}

export interface HeardNote {
  letter: string;
  sharp: boolean;
  /** Rounded, −50..49. */
  cents: number;
  exactCents: number;
}

export function noteFromHz(hz: number): HeardNote {
  const m = (69 + 12 * Math.log2(hz / 440)) * 100;
  const n = Math.floor(m + 0.5);
  const note = Math.floor((n + 50) / 100);
  const name = sharpNames[mod12(note)]!;
  return { letter: name[0]!, sharp: name.length === 2, cents: n - 100 * note, exactCents: m - 100 * note };
}

export function needleAngle(cents: number): number {
  return Math.min(90, Math.max(-90, cents * 1.8));
}

export function inTune(note: HeardNote): boolean {
  return Math.abs(note.cents) <= 5;
}

// 95 % of the way to the target in 100 ms.
const easeMs = 100 / Math.log(20);

export function smoothReading(previous: number, target: number, elapsedMs: number, reducedMotion: boolean): number {
  if (reducedMotion) return target;
  return target + (previous - target) * Math.exp(-elapsedMs / easeMs);
}

export function frequencyText(hz: number | null): string {
  return `Hz ${hz === null ? "\u2013" : Math.round(hz)}`;
}

export function centsText(cents: number | null): string {
  if (cents === null) return "\u2013 Cents";
  const sign = cents > 0 ? "+" : cents < 0 ? "\u2212" : "";
  return `${sign}${Math.abs(cents)} Cents`;
}

export interface MeterView {
  shown: ShownReading["kind"];
  letter: string;
  sharp: boolean;
  frequency: string;
  cents: string;
  tune: "in" | "off";
  /** Degrees; null while nothing is shown, so the next note places the needle at once. */
  angle: number | null;
}

/** One display frame: what the meter shows now, given the angle it showed `elapsedMs` ago. */
export function meterFrame(
  record: ReadingRecord,
  now: number,
  previousAngle: number | null,
  elapsedMs: number,
  reducedMotion: boolean,
): MeterView {
  const shown = readingShown(record, now);
  if (shown.kind === "empty") {
    return {
      shown: "empty",
      letter: "",
      sharp: false,
      frequency: frequencyText(null),
      cents: centsText(null),
      tune: "off",
      angle: null,
    };
  }
  const note = noteFromHz(shown.hz);
  const target = needleAngle(note.exactCents);
  let angle = previousAngle === null ? target : smoothReading(previousAngle, target, elapsedMs, reducedMotion);
  if (Math.abs(angle - target) < 0.01) angle = target;
  return {
    shown: shown.kind,
    letter: note.letter,
    sharp: note.sharp,
    frequency: frequencyText(shown.hz),
    cents: centsText(note.cents),
    tune: shown.kind === "live" && inTune(note) ? "in" : "off",
    angle,
  };
}
