// Reading typed chord symbols. Every matcher here reads left to right with anchored patterns and
// never backtracks over the text, so a long or hostile input costs time in proportion to its length.
import {
  analyseFormula,
  chordName,
  degreeNumber,
  findClash,
  hasEnoughNotes,
  isAlteredDegree,
  omittableDegrees,
  powerQuality,
  qualities,
  sortDegrees,
  splitDegrees,
  type ChordFormula,
  type ChordQuality,
  type Degree,
} from "./chordFormulas";
import { parseNoteName } from "./notes";

export interface ParsedChord {
  root: string;
  formula: ChordFormula;
  bass?: number;
}

export type ChordRefusal =
  | { kind: "clash"; a: Degree; b: Degree }
  | { kind: "twice"; a: Degree; b: Degree }
  | { kind: "noExtension"; type: ChordQuality; degree: Degree; suggestion?: string }
  | { kind: "addition" }
  | { kind: "omission"; number: number }
  | { kind: "fewNotes" }
  | { kind: "noChord" };

export type ChordReading = { chord: ParsedChord } | { refused: ChordRefusal };

const characterRules: [RegExp, string][] = [
  [/♯/g, "#"],
  [/♭/g, "b"],
  [/[\u2212\u2013]/g, "-"],
  [/[Δ△]7?/g, "maj7"],
  [/[øØ]7?/g, "m7b5"],
  [/°/g, "dim"],
];
const wordRules: [RegExp, string][] = [
  [/half[\s-]*diminished(?:\s*(?:7|seventh))?/gi, "m7b5"],
  [/seventh/gi, "7"],
  [/power(?:\s*chords?)?/gi, "5"],
  [/diminished/gi, "dim"],
  [/augmented/gi, "aug"],
  [/suspended/gi, "sus"],
  [/dominant/gi, ""],
  [/major/gi, "maj"],
  [/minor/gi, "m"],
  [/min/gi, "m"],
];

export function normaliseChordText(text: string): string {
  let out = text;
  for (const [pattern, by] of characterRules) out = out.replace(pattern, by);
  for (const [pattern, by] of wordRules) out = out.replace(pattern, by);
  return out;
}

interface SuffixEntry {
  text: string;
  quality: ChordQuality;
  added: Degree[];
}

const minorPrefixes = ["m", "-", "min", "mi"];
const quality = (symbol: string) => qualities.find((x) => x.symbol === symbol)!;
const suffixRows: [string, string, string[]][] = [
  ["", "", ["", "maj", "ma"]],
  ["m", "", minorPrefixes],
  ["aug", "", ["aug", "+"]],
  ["dim", "", ["dim", "o"]],
  ["sus2", "", ["sus2"]],
  ["sus4", "", ["sus4", "sus"]],
  ["6", "", ["6", "maj6", "ma6"]],
  ["m6", "", minorPrefixes.map((p) => `${p}6`)],
  ["7", "", ["7", "dom7"]],
  ["maj7", "", ["maj7", "ma7", "7maj"]],
  ["maj7#5", "", ["maj7#5", "maj7+5", "ma7#5", "ma7+5", "+maj7", "augmaj7"]],
  ["m7", "", minorPrefixes.map((p) => `${p}7`)],
  ["m(maj7)", "", minorPrefixes.flatMap((p) => ["maj7", "maj", "7maj", "ma7"].map((s) => p + s))],
  ["dim7", "", ["dim7", "o7"]],
  ["7sus2", "", ["7sus2"]],
  ["7sus4", "", ["7sus4", "7sus"]],
  ["maj7sus2", "", ["maj7sus2", "ma7sus2"]],
  ["maj7sus4", "", ["maj7sus4", "ma7sus4"]],
  ["5", "", ["5"]],
  ...["9", "11", "13"].flatMap((n): [string, string, string[]][] => [
    [n, "", [n]],
    [`maj${n}`, "", [`maj${n}`, `ma${n}`]],
    [`m${n}`, "", minorPrefixes.map((p) => p + n)],
  ]),
  ["6", "9", ["69"]],
  ["m6", "9", minorPrefixes.map((p) => `${p}69`)],
  ["7sus4", "9", ["9sus4", "9sus"]],
  ["7sus4", "13", ["13sus4", "13sus"]],
  ["7", "#5", ["aug7", "+7", "7+", "7+5"]],
  ["m(maj7)", "9", minorPrefixes.map((p) => `${p}maj9`)],
  ["m(maj7)", "9 11", minorPrefixes.map((p) => `${p}maj11`)],
  ["m(maj7)", "9 11 13", minorPrefixes.map((p) => `${p}maj13`)],
];

/** The 108 suffix texts with their quality and the degrees they add, longest first (stable). */
export const chordSuffixes: readonly SuffixEntry[] = suffixRows
  .flatMap(([symbol, added, texts]) => texts.map((text) => ({ text, quality: quality(symbol), added: splitDegrees(added) })))
  .map((entry, index) => ({ entry, index }))
  .sort((a, b) => b.entry.text.length - a.entry.text.length || a.index - b.index)
  .map(({ entry }) => entry);

type Token =
  | { kind: "add"; degree: Degree | "6" }
  | { kind: "addOther" }
  | { kind: "omit"; number: number }
  | { kind: "sus"; degree: "2" | "4" }
  | { kind: "alteration"; degree: Degree }
  | { kind: "extension"; degree: Degree };

const addPattern = /add(2|4|6|9|11|13)/y;
const addOtherPattern = /add[0-9]+/y;
const omitPattern = /(?:no|omit)(3|5|7|9|11|13)/y;
const susPattern = /sus(2|4)?/y;
const alterationPattern = /([b#+-])(13|11|9|5)/y;
const fifthAlterationPattern = /5([b#+-])/y;
const extensionPattern = /(13|11|9)/y;

function matchAt(pattern: RegExp, text: string, at: number): RegExpExecArray | null {
  pattern.lastIndex = at;
  return pattern.exec(text);
}
const flatOrSharp = (sign: string, n: string) => `${sign === "b" || sign === "-" ? "b" : "#"}${n}` as Degree;

/** The tokens after a suffix text, or none when some position matches no token. */
function readTokens(text: string): Token[] | undefined {
  const tokens: Token[] = [];
  let at = 0;
  while (at < text.length) {
    let m: RegExpExecArray | null;
    if ((m = matchAt(addPattern, text, at))) {
      const n = m[1]!;
      tokens.push({ kind: "add", degree: n === "2" ? "9" : n === "4" ? "11" : (n as Degree) });
    } else if ((m = matchAt(addOtherPattern, text, at))) tokens.push({ kind: "addOther" });
    else if ((m = matchAt(omitPattern, text, at))) tokens.push({ kind: "omit", number: Number(m[1]) });
    else if ((m = matchAt(susPattern, text, at))) tokens.push({ kind: "sus", degree: m[1] === "2" ? "2" : "4" });
    else if ((m = matchAt(alterationPattern, text, at))) tokens.push({ kind: "alteration", degree: flatOrSharp(m[1]!, m[2]!) });
    else if ((m = matchAt(fifthAlterationPattern, text, at)))
      tokens.push({ kind: "alteration", degree: flatOrSharp(m[1]!, "5") });
    else if ((m = matchAt(extensionPattern, text, at))) tokens.push({ kind: "extension", degree: m[1] as Degree });
    else return undefined;
    at += m[0].length;
  }
  return tokens;
}

/** Puts a degree in place of the held one of the same number; an altered one held already refuses. */
function place(held: Degree[], degree: Degree): ChordRefusal | undefined {
  const i = held.findIndex((d) => degreeNumber(d) === degreeNumber(degree));
  if (i >= 0) {
    const current = held[i]!;
    if (current === degree) return undefined;
    if (isAlteredDegree(current)) return { kind: "twice", a: current, b: degree };
    held.splice(i, 1);
  }
  held.push(degree);
  return undefined;
}

function analyseEntry(root: string, entry: SuffixEntry, tokens: Token[], bass: number | undefined, rootPc: number): ChordReading {
  if (entry.quality === powerQuality) {
    const alteration = tokens.find((t) => t.kind === "alteration");
    if (alteration) return { refused: { kind: "noExtension", type: powerQuality, degree: alteration.degree } };
  }
  const held = [...entry.quality.degrees];
  const omitted: number[] = [];
  for (const d of entry.added) place(held, d);
  for (const token of tokens) {
    let refusal: ChordRefusal | undefined;
    switch (token.kind) {
      case "alteration":
      case "extension":
        refusal = place(held, token.degree);
        break;
      case "add":
        if (token.degree !== "6") refusal = place(held, token.degree);
        else if (!held.includes("6")) held.push("6");
        break;
      case "addOther":
        refusal = { kind: "addition" };
        break;
      case "omit":
        omitted.push(token.number);
        break;
      case "sus": {
        const third = held.findIndex((d) => d === "3" || d === "b3");
        if (third >= 0) held.splice(third, 1);
        if (!held.includes(token.degree)) held.push(token.degree);
        break;
      }
    }
    if (refusal) return { refused: refusal };
  }
  const clash = findClash(held);
  if (clash === "bb7") return { refused: { kind: "noChord" } };
  if (clash) return { refused: { kind: "clash", a: clash.a, b: clash.b } };
  const analysed = analyseFormula(held);
  if (!analysed) return { refused: explainNoFormula(root, held) };
  const omittable = omittableDegrees(analysed);
  const omissions: Degree[] = [];
  for (const n of omitted) {
    const found = omittable.find((d) => degreeNumber(d) === n);
    if (!found) return { refused: { kind: "omission", number: n } };
    if (!omissions.includes(found)) omissions.push(found);
  }
  const formula: ChordFormula = { ...analysed, omissions: sortDegrees(omissions) };
  if (!hasEnoughNotes(formula)) return { refused: { kind: "fewNotes" } };
  return { chord: bass === undefined || bass === rootPc ? { root, formula } : { root, formula, bass } };
}

function explainNoFormula(root: string, held: Degree[]): ChordRefusal {
  const low = analyseFormula(held.filter((d) => degreeNumber(d) <= 7));
  const closed = ["aug", "dim", "dim7"];
  const high = held.find((d) => degreeNumber(d) > 7);
  if (low && low.alterations.length === 0 && low.additions.length === 0 && closed.includes(low.type.symbol) && high) {
    let suggestion: string | undefined;
    if (!held.includes("bb7")) {
      const seventh = analyseFormula([...held.filter((d) => d !== "b7" && d !== "7"), "b7"]);
      if (seventh) suggestion = chordName(root, seventh);
    }
    return suggestion
      ? { kind: "noExtension", type: low.type, degree: high, suggestion }
      : { kind: "noExtension", type: low.type, degree: high };
  }
  return { kind: "noChord" };
}

/** Reads the slash bass at the end of the text: "/", blanks, a note name, blanks. */
function splitBass(text: string): { chordText: string; bass?: number } {
  const slash = text.lastIndexOf("/");
  if (slash < 0) return { chordText: text };
  const after = text.slice(slash + 1).trimStart();
  const note = parseNoteName(after);
  if (!note || after.slice(note.length).trim() !== "") return { chordText: text };
  return { chordText: text.slice(0, slash), bass: note.pc };
}

/** A chord, a refusal with its reason, or none when the text is no chord at all. */
export function parseChord(text: string): ChordReading | undefined {
  const { chordText, bass } = splitBass(normaliseChordText(text).trim());
  const root = parseNoteName(chordText);
  if (!root) return undefined;
  const suffix = chordText
    .slice(root.length)
    .replace(/\s+/g, "")
    .replace(/M(?![A-Za-z])/g, "maj")
    .toLowerCase()
    .replace(/[(),/]/g, "");
  for (const entry of chordSuffixes) {
    if (!suffix.startsWith(entry.text)) continue;
    const tokens = readTokens(suffix.slice(entry.text.length));
    if (tokens) return analyseEntry(root.written, entry, tokens, bass, root.pc);
  }
  return undefined;
}

function ordinal(n: number): string {
  return `${n}${n === 2 ? "nd" : n === 3 ? "rd" : "th"}`;
}

export function chordRefusalText(refusal: ChordRefusal): string {
  switch (refusal.kind) {
    case "clash":
      return `${refusal.a} and ${refusal.b} cannot be together.`;
    case "twice":
      return `Two ${ordinal(degreeNumber(refusal.a))}s: ${refusal.a} and ${refusal.b}.`;
    case "noExtension": {
      const who = refusal.type === powerQuality ? "A power chord" : refusal.type.symbol;
      return `${who} takes no ${refusal.degree}${refusal.suggestion ? ` — ${refusal.suggestion}?` : "."}`;
    }
    case "addition":
      return "Only a 9, 11 or 13 can be added.";
    case "omission":
      return `No ${ordinal(refusal.number)} to leave out.`;
    case "fewNotes":
      return "Too few notes: a chord keeps at least three.";
    case "noChord":
      return "No chord has these tones.";
  }
}
