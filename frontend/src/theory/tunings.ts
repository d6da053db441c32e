// The built-in instruments and tunings, and the small functions every tuning menu, fretboard and
// audition uses. The catalogue is the same document the back end embeds.
import catalogue from "../../../library/catalogues/tunings.json";
import { flatNames, mod12, sharpNames } from "./notes";

export type InstrumentId = "guitar" | "bass" | "ukulele" | "banjo" | "mandolin";

export interface Tuning {
  id: string;
  instrument: string;
  name: string;
  /** MIDI notes, one per string, from the highest string number to string 1. */
  strings: readonly number[];
  flats: boolean;
  /** The index of a short string (only its open note is playable), or null. */
  short: number | null;
  others: readonly string[];
  common: boolean;
}

interface CatalogueTuning {
  id: string;
  instrument: string;
  name: string;
  strings: number[];
  others?: string[];
  common?: boolean;
  short?: number;
  flats?: boolean;
}

export const instruments: readonly { id: string; name: string }[] = catalogue.instruments;

export const builtInTunings: readonly Tuning[] = (catalogue.tunings as CatalogueTuning[]).map((t) =>
  Object.freeze({
    id: t.id,
    instrument: t.instrument,
    name: t.name,
    strings: Object.freeze([...t.strings]),
    flats: t.flats ?? false,
    short: t.short ?? null,
    others: Object.freeze([...(t.others ?? [])]),
    common: t.common ?? false,
  }),
);
const tuningsById = new Map(builtInTunings.map((t) => [t.id, t]));

export const userTuningLimits = {
  fewestStrings: catalogue.own.strings[0]!,
  mostStrings: catalogue.own.strings[1]!,
  lowest: catalogue.own.pitches[0]!,
  highest: catalogue.own.pitches[1]!,
  nameLength: catalogue.own.nameLength,
  most: catalogue.own.most,
} as const;

export function tuningById(id: string): Tuning | undefined {
  return tuningsById.get(id);
}
export const defaultTuning: Tuning = tuningsById.get("standardE")!;

export function instrumentName(id: string): string {
  return instruments.find((i) => i.id === id)?.name ?? id;
}
export function isUserTuningId(id: string): boolean {
  return id.startsWith("custom-");
}
export function isTabTuningId(id: string): boolean {
  return id.startsWith("tab:");
}
export function tuningUsageId(tuning: Tuning): string {
  return isUserTuningId(tuning.id) || isTabTuningId(tuning.id) ? "custom" : tuning.id;
}
export function stringCountAllowed(n: number): boolean {
  return n >= userTuningLimits.fewestStrings && n <= userTuningLimits.mostStrings;
}
export function isSixStringGuitar(tuning: Tuning): boolean {
  return tuning.instrument === "guitar" && tuning.strings.length === 6;
}
/** Only the open note of a short string can be played. */
export function playable(tuning: Tuning, string: number, fret: number): boolean {
  return fret === 0 || tuning.short !== string;
}
export function lowestPitch(tuning: Tuning): number {
  return Math.min(...tuning.strings);
}
export function withCapo(tuning: Tuning, capo: number): Tuning {
  return capo === 0 ? tuning : { ...tuning, strings: tuning.strings.map((s) => s + capo) };
}
export function pitchName(pitch: number, flats: boolean): string {
  return (flats ? flatNames : sharpNames)[mod12(pitch)]!;
}
export function pitchNameWithOctave(pitch: number, flats: boolean): string {
  return `${pitchName(pitch, flats)}${Math.floor(pitch / 12) - 1}`;
}
export function stringNames(tuning: Tuning): string[] {
  return tuning.strings.map((p) => pitchName(p, tuning.flats));
}
export function stringNamesWithOctave(tuning: Tuning): string[] {
  return tuning.strings.map((p) => pitchNameWithOctave(p, tuning.flats));
}

/** A five-string list whose first string sounds a fourth or more above the second: a banjo's short string. */
function hasReentrantFirstString(pitches: readonly number[]): boolean {
  return pitches.length === 5 && pitches[0]! - pitches[1]! >= 5;
}

export function guessInstrument(pitches: readonly number[]): InstrumentId | undefined {
  const n = pitches.length;
  if (!stringCountAllowed(n)) return undefined;
  if (n >= 7 || n === 3) return "guitar";
  if (Math.min(...pitches) <= 31) return "bass";
  if (hasReentrantFirstString(pitches)) return "banjo";
  if (n === 4 && pitches[0]! > pitches[1]!) return "ukulele";
  if (n === 4 && pitches.every((p, i) => i === 0 || p - pitches[i - 1]! === 7)) return "mandolin";
  return "guitar";
}

/** The tuning a tab file itself uses. Only a five-string banjo with a re-entrant first string has a short string. */
export function tabTuning(pitches: readonly number[], instrument: string): Tuning {
  return {
    id: `tab:${pitches.join("-")}`,
    instrument,
    name: `Tab: ${pitches.map((p) => pitchName(p, false)).join(" ")}`,
    strings: [...pitches],
    flats: false,
    short: instrument === "banjo" && hasReentrantFirstString(pitches) ? 0 : null,
    others: [],
    common: false,
  };
}

function sameStrings(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((p, i) => p === b[i]);
}

function firstMatch(list: readonly Tuning[], strings: readonly number[], instrument: string): Tuning | undefined {
  return (
    list.find((t) => t.instrument === instrument && sameStrings(t.strings, strings)) ??
    list.find((t) => sameStrings(t.strings, strings))
  );
}

/** The known tuning and capo for a track's strings; a capo above 12 is folded into the strings. */
export function matchTuning(
  track: { strings: readonly number[]; capo: number },
  userTunings: readonly Tuning[],
): { tuning: Tuning; capo: number } | undefined {
  let { strings, capo } = track;
  if (capo > 12) {
    strings = strings.map((s) => s + capo);
    capo = 0;
  }
  const instrument = guessInstrument(strings);
  if (!instrument) return undefined;
  const tuning =
    firstMatch(builtInTunings, strings, instrument) ??
    firstMatch(userTunings, strings, instrument) ??
    tabTuning(strings, instrument);
  return { tuning, capo };
}

export function tuningFromTabId(id: string, userTunings: readonly Tuning[]): Tuning | undefined {
  if (!isTabTuningId(id)) return undefined;
  const parts = id.slice(4).split("-");
  if (!parts.every((p) => /^[0-9]{1,3}$/.test(p))) return undefined;
  const strings = parts.map(Number);
  if (!strings.every((p) => p >= userTuningLimits.lowest && p <= userTuningLimits.highest)) return undefined;
  return matchTuning({ strings, capo: 0 }, userTunings)?.tuning;
}

/**
 * The tuning an exercise or a form names: a built-in or user tuning by its id (a tab's by its
 * notes), else one made up from the strings kept with it, as for a user tuning deleted since;
 * none when neither is known.
 */
export function namedTuning(
  id: string,
  strings: readonly number[] | null | undefined,
  userTunings: readonly Tuning[],
): Tuning | undefined {
  const found = isUserTuningId(id)
    ? userTunings.find((t) => t.id === id)
    : isTabTuningId(id)
      ? tuningFromTabId(id, userTunings)
      : tuningById(id);
  if (found) return found;
  const instrument = strings ? guessInstrument(strings) : undefined;
  return strings && instrument ? { ...tabTuning(strings, instrument), id } : undefined;
}

/** The standard tuning of the same size, for guitars and basses only. */
export function standardOf(tuning: Tuning): Tuning | undefined {
  if (tuning.instrument !== "guitar" && tuning.instrument !== "bass") return undefined;
  return builtInTunings.find((t) => t.instrument === tuning.instrument && t.strings.length === tuning.strings.length);
}

/** How many semitones every string lies below the standard tuning of its size, when all move alike. */
export function downtunedBy(tuning: Tuning): number | undefined {
  const standard = standardOf(tuning);
  if (!standard) return undefined;
  const n = standard.strings[0]! - tuning.strings[0]!;
  if (n <= 0 || !tuning.strings.every((p, i) => standard.strings[i]! - p === n)) return undefined;
  return n;
}

/** The chords, progressions and scales screens offer no tuning lowered by two semitones or more. */
export function allowedOnScreens(tuning: Tuning): boolean {
  if (isUserTuningId(tuning.id)) return true;
  const n = downtunedBy(tuning);
  return n === undefined || n < 2;
}
