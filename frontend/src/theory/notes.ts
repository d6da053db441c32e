// Pitch classes and their names. A pitch class is 0..11 with C = 0.

export const sharpNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"] as const;
export const flatNames = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"] as const;
/** The preferred name of each pitch class. */
export const rootNames = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"] as const;
/** The second names of the five black keys. */
export const otherRootNames = ["Db", "D#", "Gb", "G#", "A#"] as const;
/** Every name a chord root may be written with: the 12 root names, then the 5 others. */
export const acceptedRootNames: readonly string[] = [...rootNames, ...otherRootNames];

const letters = "CDEFGAB";
const naturalPcs = [0, 2, 4, 5, 7, 9, 11];

export function mod12(n: number): number {
  return ((n % 12) + 12) % 12;
}

export function rootName(pc: number): string {
  return rootNames[mod12(pc)]!;
}

export function isAcceptedRootName(name: string): boolean {
  return acceptedRootNames.includes(name);
}

/** The pitch class of a sharp or flat name, in any letter case; none for E#, Cb or double accidentals. */
export function noteIndex(name: string): number | undefined {
  const lower = name.toLowerCase();
  const sharp = sharpNames.findIndex((n) => n.toLowerCase() === lower);
  if (sharp >= 0) return sharp;
  const flat = flatNames.findIndex((n) => n.toLowerCase() === lower);
  return flat >= 0 ? flat : undefined;
}

function rootPc(root: string): number {
  const pc = noteIndex(root);
  if (pc === undefined) throw new Error(`Not a note name: ${root}`);
  return pc;
}

/**
 * How many semitones the letter-correct name of the note lies from its natural letter (-6..5),
 * before any fallback. The scale spelling weighs candidate roots by it.
 */
export function spellOffset(root: string, letterStep: number, semitones: number): number {
  const target = (letters.indexOf(root[0]!.toUpperCase()) + letterStep) % 7;
  const wanted = mod12(rootPc(root) + semitones);
  return ((wanted - naturalPcs[target]! + 18) % 12) - 6;
}

/** The root ("R") has letter step 0; a degree label stands its number less one letters above the root. */
export function letterStep(degree: string): number {
  if (degree === "R") return 0;
  return Number(degree.replace(/[^0-9]/g, "")) - 1;
}

const neverWritten = new Set(["E#", "B#", "Cb", "Fb"]);

/** The name of the note `semitones` above the root when it stands `letterStep` letters above it. */
export function spellNote(root: string, letterStep: number, semitones: number): string {
  const target = letters[(letters.indexOf(root[0]!.toUpperCase()) + letterStep) % 7]!;
  const offset = spellOffset(root, letterStep, semitones);
  const candidate = target + (offset > 0 ? "#" : "b").repeat(Math.abs(offset));
  if (Math.abs(offset) <= 1 && !neverWritten.has(candidate)) return candidate;
  const wanted = mod12(rootPc(root) + semitones);
  return offset > 0 ? sharpNames[wanted]! : flatNames[wanted]!;
}

export interface ParsedNote {
  pc: number;
  /** An accepted root name: the text itself when it is one, else the preferred name of its pitch class. */
  written: string;
  length: number;
}

const accidentals: [string, number][] = [
  ["##", 2],
  ["x", 2],
  ["#", 1],
  ["bb", -2],
  ["b", -1],
];

/** Reads a note name (a letter and at most one accidental, in any case) at the start of a text. */
export function parseNoteName(text: string): ParsedNote | undefined {
  const letter = text[0]?.toUpperCase();
  if (letter === undefined || !"ABCDEFG".includes(letter)) return undefined;
  const rest = text.slice(1).toLowerCase();
  const [mark, shift] = accidentals.find(([a]) => rest.startsWith(a)) ?? ["", 0];
  const pc = mod12(naturalPcs[letters.indexOf(letter)]! + shift);
  const asWritten = letter + mark;
  return { pc, written: isAcceptedRootName(asWritten) ? asWritten : rootName(pc), length: 1 + mark.length };
}
