// Derives the dictionary of stored standard-tuning voicings (12 roots x 42 named kinds) from rules,
// so that no shape is typed by hand. Nine reference shapes are kept as given; every other one
// follows from them and from these rules:
// - every voicing plays its chord with the root lowest on 3 to 6 adjacent strings (3 only for power
//   chords: root, fifth, octave from one of the three lowest strings), frets at most 13, a fretted
//   range of at most 4, open strings only while no fret above 4 is used, and the fingers that
//   `assignFingers` gives;
// - Easy and Medium chords are played in open position where they can be within the first three
//   frets: the best such voicing by `compareVoicings`;
// - otherwise a movable form is placed with its root at the lowest fret it fits: the form of a kind is
//   the reference shape when there is one without open strings (F and B major, C13, Cdim7,
//   Abmaj9), else the best voicing by `compareVoicings` with its root on the sixth or fifth string and
//   every other fret from one below the root's to three above it (the fourth string only when neither
//   has one); a chord that no such form fits may reach up to four frets below the root instead;
// - and when no form fits, the best open voicing, whatever the tier.
import { isPowerChord } from "../src/theory/chordFormulas";
import { chordEntry, namedChordKinds, type ChordKind, type Voicing } from "../src/theory/chordCatalogue";
import { mod12, noteIndex, rootNames } from "../src/theory/notes";
import { tuningById } from "../src/theory/tunings";
import { assignFingers, compareVoicings, isPowerShape, storedVoicingFits, type Frets } from "../src/theory/voicings";

const standard = tuningById("standardE")!;
const strings = standard.strings;
const highestStoredFret = 13;

/** The reference shapes every other stored voicing follows from (frets from the lowest string; null muted). */
export const referenceVoicings: Record<string, Frets> = {
  "C:major": [null, 3, 2, 0, 1, 0],
  "F:major": [1, 3, 3, 2, 1, 1],
  "B:major": [null, 2, 4, 4, 4, 2],
  "A:minor": [null, 0, 2, 2, 1, 0],
  "E:power": [0, 2, 2, null, null, null],
  "G:seventh": [3, 2, 0, 0, 0, 1],
  "C:diminished7": [null, 3, 4, 2, 4, 2],
  "C:thirteenth": [8, 10, 8, 9, 10, 8],
  "Ab:major9": [4, 3, 5, 3, null, null],
};

function checked(frets: Frets, root: string, kind: ChordKind): Voicing | undefined {
  if (frets.some((f) => f !== null && f > highestStoredFret)) return undefined;
  // Power chords are the three-string shape with the root on one of the three lowest strings, as generated.
  if (isPowerChord(kind) && (frets.filter((f) => f !== null).length !== 3 || !isPowerShape(frets, strings, 3))) return undefined;
  const fingers = assignFingers(frets);
  if (!fingers) return undefined;
  const voicing = { frets: [...frets], fingers };
  return storedVoicingFits(voicing, chordEntry(root, kind), standard) ? voicing : undefined;
}

/** Every fretting of one block of adjacent strings (from `first`, at least three) with the given frets. */
function* frettings(choices: number[][], first?: number): Generator<(number | null)[]> {
  const n = choices.length;
  function* fill(at: number, last: number, frets: (number | null)[]): Generator<(number | null)[]> {
    if (at > last) {
      yield [...frets];
      return;
    }
    for (const f of choices[at]!) {
      frets[at] = f;
      yield* fill(at + 1, last, frets);
    }
    frets[at] = null;
  }
  for (let a = first ?? 0; a <= (first ?? n - 1); a++) {
    for (let b = a + 2; b < n; b++) yield* fill(a, b, new Array<number | null>(n).fill(null));
  }
}

function isTone(pitch: number, rootPc: number, kind: ChordKind): boolean {
  return kind.tones.some((t) => mod12(rootPc + t.semitones) === mod12(pitch));
}

function best(list: Voicing[]): Voicing | undefined {
  return list.reduce<Voicing | undefined>((b, v) => (!b || compareVoicings(v, b) < 0 ? v : b), undefined);
}

function openVoicing(root: string, kind: ChordKind, highest: number): Voicing | undefined {
  const rootPc = noteIndex(root)!;
  const choices = strings.map((p) => [0, 1, 2, 3, 4].filter((f) => f <= highest && isTone(p + f, rootPc, kind)));
  const found: Voicing[] = [];
  for (const frets of frettings(choices)) {
    if (!frets.includes(0)) continue;
    const v = checked(frets, root, kind);
    if (v) found.push(v);
  }
  return best(found);
}

interface Form {
  string: number;
  /** Frets relative to the root's fret; null muted. */
  offsets: (number | null)[];
}

function formOf(frets: Frets): Form {
  const string = frets.findIndex((f) => f !== null);
  const rootFret = frets[string]!;
  return { string, offsets: frets.map((f) => (f === null ? null : f - rootFret)) };
}

/** The movable voicings with their root on the string, best first, found with the root at fret 5 and the frets in the window. */
function derivedForms(kind: ChordKind, string: number, [below, above]: [number, number]): Form[] {
  const rootFret = 5;
  const rootPc = mod12(strings[string]! + rootFret);
  const root = rootNames[rootPc]!;
  const choices = strings.map((p, s) => {
    if (s === string) return [rootFret];
    const frets = [];
    for (let f = rootFret - below; f <= rootFret + above; f++) if (isTone(p + f, rootPc, kind)) frets.push(f);
    return frets;
  });
  const found: Voicing[] = [];
  for (const frets of frettings(choices, string)) {
    const v = checked(frets, root, kind);
    if (v) found.push(v);
  }
  return found.sort(compareVoicings).map((v) => formOf(v.frets));
}

/**
 * The forms of a kind in order of preference, each level tried only for a root that no form of the
 * levels before fits: the reference shapes; the sixth- and fifth-string forms with the hand over the root;
 * the same reaching up to four frets back; then the fourth-string forms likewise.
 */
function formLevels(kind: ChordKind): Form[][][] {
  const reference = Object.entries(referenceVoicings)
    .filter(([key, frets]) => key.endsWith(`:${kind.id}`) && !frets.includes(0))
    .map(([, frets]) => [formOf(frets)]);
  const levels = [reference];
  for (const strings of [[0, 1], [2]]) {
    for (const window of [
      [1, 3],
      [4, 4],
    ] as [number, number][]) {
      levels.push(strings.map((s) => derivedForms(kind, s, window)).filter((forms) => forms.length > 0));
    }
  }
  return levels.filter((level) => level.length > 0);
}

/** The best form of a root string placed with the root at the lowest fret where one still passes every rule. */
function placed(forms: Form[], root: string, kind: ChordKind): { fret: number; voicing: Voicing } | undefined {
  const base = mod12(noteIndex(root)! - strings[forms[0]!.string]!);
  for (const fret of [base, base + 12]) {
    for (const form of forms) {
      const frets = form.offsets.map((o) => (o === null ? null : fret + o));
      if (frets.some((f) => f !== null && f < 0)) continue;
      const voicing = checked(frets, root, kind);
      if (voicing) return { fret, voicing };
    }
  }
  return undefined;
}

export function deriveStoredVoicing(root: string, kind: ChordKind, levels: Form[][][]): Voicing {
  const given = referenceVoicings[`${root}:${kind.id}`];
  if (given) {
    const v = checked(given, root, kind);
    if (!v) throw new Error(`The reference voicing of ${root}:${kind.id} breaks the rules`);
    return v;
  }
  if (kind.tier !== "advanced") {
    const open = openVoicing(root, kind, 3);
    if (open) return open;
  }
  for (const forms of levels) {
    const moved = forms
      .map((byString) => placed(byString, root, kind))
      .filter((p) => p !== undefined)
      .sort((a, b) => a.fret - b.fret)[0];
    if (moved) return moved.voicing;
  }
  const open = openVoicing(root, kind, 4);
  if (open) return open;
  throw new Error(`No stored voicing for ${root}:${kind.id}`);
}

/** The whole dictionary, keyed "{root}:{kind id}", by kind in table order and then by root. */
export function deriveStoredVoicings(): Record<string, Voicing> {
  const out: Record<string, Voicing> = {};
  for (const kind of namedChordKinds) {
    const levels = formLevels(kind);
    for (const root of rootNames) out[`${root}:${kind.id}`] = deriveStoredVoicing(root, kind, levels);
  }
  return out;
}

/** The dictionary as committed: one voicing a line. */
export function storedVoicingsText(dictionary: Record<string, Voicing>): string {
  const lines = Object.entries(dictionary).map(
    ([key, v]) => `  ${JSON.stringify(key)}: {"frets": ${JSON.stringify(v.frets)}, "fingers": ${JSON.stringify(v.fingers)}}`,
  );
  return `{\n${lines.join(",\n")}\n}\n`;
}
