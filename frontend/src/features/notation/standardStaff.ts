// Standard and percussion staves of one line: spelling and placing notes, clefs and key
// signatures, accidentals, stems, beams, flags, rests, dots and ledger lines, grace notes, ghost
// parentheses, ties, slurs, slides, bends as small heads, articulations, drum techniques, tremolo,
// strums, tuplets, dynamics, hairpins and ottava lines, and the measurer.
import type { TabBar, TabBeat, TabMasterBar, TabNote, TabStaff, TabStyle } from "../../score/tabModel";
import { beamCount, beamGroups } from "./beams";
import { type Glyph, type Mark, rs } from "./elements";
import { flagName, glyphAdvance, glyphHeight, glyphInfo, restGlyph } from "./glyphs";
import { standardFontSize as S, standardMetrics as sm, tabMetrics, textHeight } from "./metrics";
import type { Column, Measurer } from "./plan";
import { arcPath, drawBarLines, drawMultirest } from "./tabStaff";
import type { LineContext, MeasureText, Shape, StaffDrawing, View } from "./staffTypes";

const sp = sm.space;
type Clef = TabBar["clef"];

export interface Spelled {
  step: number;
  octave: number;
  alter: number;
}

const naturalSteps = new Map([
  [0, 0],
  [2, 1],
  [4, 2],
  [5, 3],
  [7, 4],
  [9, 5],
  [11, 6],
]);
const sharpOrder = [3, 0, 4, 1, 5, 2, 6];
const flatOrder = [6, 2, 5, 1, 4, 0, 3];
const alters = { natural: 0, sharp: 1, doubleSharp: 2, flat: -1, doubleFlat: -2 } as const;

function keyAlter(key: number, step: number): number {
  if (key > 0 && sharpOrder.slice(0, key).includes(step)) return 1;
  if (key < 0 && flatOrder.slice(0, -key).includes(step)) return -1;
  return 0;
}

function spelledAs(pitch: number, alter: number): Spelled | null {
  const nat = pitch - alter;
  const step = naturalSteps.get(((nat % 12) + 12) % 12);
  return step === undefined ? null : { step, octave: Math.floor(nat / 12) - 1, alter };
}

export function spellPitch(pitch: number, key: number, spelling: TabNote["spelling"]): Spelled {
  if (spelling && spelling !== "none") {
    const s = spelledAs(pitch, alters[spelling]);
    if (s) return s;
  }
  for (const a of [-1, 1]) {
    const s = spelledAs(pitch, a);
    if (s && keyAlter(key, s.step) === a) return s;
  }
  return spelledAs(pitch, 0) ?? spelledAs(pitch, key < 0 ? -1 : 1)!;
}

const clefReference: Record<Clef, number> = { G2: 38, F4: 26, C3: 32, C4: 30, neutral: 38 };
const clefLine: Record<Clef, number> = { G2: 6, F4: 2, C3: 4, C4: 2, neutral: 4 };
const keyOffset: Record<Clef, number> = { G2: 0, F4: 2, C3: 1, C4: -1, neutral: 0 };
const sharpPositions = [0, 3, -1, 2, 5, 1, 4];
const flatPositions = [4, 1, 5, 2, 6, 3, 7];

export function staffPosition(s: Spelled, clef: Clef, clefOctave: number): number {
  return clefReference[clef] + 7 * clefOctave - (7 * s.octave + s.step);
}

export function clefGlyph(clef: Clef, octave: number): string {
  const pick = (names: (string | null)[]) => names[octave + 2] ?? names[2]!;
  switch (clef) {
    case "G2":
      return pick(["gClef15mb", "gClef8vb", "gClef", "gClef8va", "gClef15ma"]);
    case "F4":
      return pick(["fClef15mb", "fClef8vb", "fClef", "fClef8va", "fClef15ma"]);
    case "C3":
    case "C4":
      return pick([null, "cClef8vb", "cClef", null, null]);
    default:
      return "unpitchedPercussionClef1";
  }
}

// Heads by duration value; values below 1 are longer than a whole note and get the breve head.
export function noteheadOf(duration: number, note: Pick<TabNote, "dead" | "harmonic">): string {
  const v = duration <= 1 ? "Whole" : duration === 2 ? "Half" : "Black";
  if (note.dead) return `noteheadX${v}`;
  if (note.harmonic?.kind === "natural") return `noteheadDiamond${v}`;
  if (duration < 1) return "noteheadDoubleWhole";
  return `notehead${v}`;
}

const accidentalGlyphs: Record<number, string> = {
  [-2]: "accidentalDoubleFlat",
  [-1]: "accidentalFlat",
  0: "accidentalNatural",
  1: "accidentalSharp",
  2: "accidentalDoubleSharp",
};

export function keyOf(bar: TabBar, staff: TabStaff, percussion: boolean): number {
  if (percussion) return 0;
  const n = (((bar.key + 7 * staff.transposition) % 12) + 12) % 12;
  return n > 5 ? n - 12 : n;
}

export interface Header {
  clef: { glyph: string; scale: number } | null;
  naturals: number;
  accidentals: number;
  key: number;
  previousKey: number;
}

export function headerOf(
  staff: TabStaff,
  index: number,
  lineStart: boolean,
  clefEveryLine: boolean,
  percussion: boolean,
): Header {
  const bar = staff.bars[index];
  if (!bar) return { clef: null, naturals: 0, accidentals: 0, key: 0, previousKey: 0 };
  const prev = staff.bars[index - 1];
  const clef = percussion ? "neutral" : bar.clef;
  const key = keyOf(bar, staff, percussion);
  const prevKey = prev ? keyOf(prev, staff, percussion) : 0;
  const changed = prev && !percussion && (prev.clef !== bar.clef || prev.clefOctave !== bar.clefOctave);
  const showClef = lineStart ? clefEveryLine || index === 0 || changed : changed;
  const clefInfo = showClef
    ? { glyph: clefGlyph(clef, percussion ? 0 : bar.clefOctave), scale: lineStart ? 1 : sm.changedClef }
    : null;
  const keyShown = lineStart || (prev !== undefined && key !== prevKey);
  const naturals = keyShown && !lineStart && key === 0 ? Math.abs(prevKey) : 0;
  return { clef: clefInfo, naturals, accidentals: keyShown ? Math.abs(key) : 0, key, previousKey: prevKey };
}

export function headerWidth(h: Header): number {
  const key = (name: string, count: number) => count * (glyphAdvance(name, S) + sm.accidentalColumnGap * sp);
  let w = 0;
  if (h.clef) w += glyphAdvance(h.clef.glyph, S * h.clef.scale);
  const kw =
    h.naturals > 0 ? key("accidentalNatural", h.naturals) : key(h.key < 0 ? "accidentalFlat" : "accidentalSharp", h.accidentals);
  if (kw > 0 && h.clef) w += sm.headerGap * sp;
  w += kw;
  if (w === 0) return 0;
  return sm.headerStart * sp + w + 0.5 * sp;
}

function drawHeader(h: Header, x0: number, clef: Clef): Glyph[] {
  const out: Glyph[] = [];
  let x = x0 + sm.headerStart * sp;
  if (h.clef) {
    out.push({ kind: "music", name: h.clef.glyph, x, y: clefLine[clef] * 4, size: S * h.clef.scale, paint: "text" });
    x += glyphAdvance(h.clef.glyph, S * h.clef.scale);
    if (h.naturals + h.accidentals > 0) x += sm.headerGap * sp;
  }
  const put = (name: string, positions: number[], count: number) => {
    for (let i = 0; i < count; i++) {
      out.push({ kind: "music", name, x, y: (positions[i]! + keyOffset[clef]) * 4, size: S, paint: "text" });
      x += glyphAdvance(name, S) + sm.accidentalColumnGap * sp;
    }
  };
  if (h.naturals > 0) put("accidentalNatural", h.previousKey < 0 ? flatPositions : sharpPositions, h.naturals);
  else if (h.key > 0) put("accidentalSharp", sharpPositions, h.accidentals);
  else if (h.key < 0) put("accidentalFlat", flatPositions, h.accidentals);
  return out;
}

interface Head {
  note: TabNote;
  position: number;
  glyph: string;
  dx: number;
  accidental: string | null;
  // the added diamond of a harmonic sounding above the note
  harmonic: boolean;
}

export interface Chord {
  beat: TabBeat;
  voice: number;
  up: boolean;
  scale: number;
  heads: Head[];
  width: number;
  accidentals: { glyph: string; x: number; position: number }[];
  dots: { x: number; positions: number[] };
  // runs of ghost heads drawn in parentheses, as [top, bottom] positions
  ghosts: [number, number][];
  // draws its own flag: a lone beamable beat or a grace note
  flag: boolean;
  left: number;
  right: number;
  // several voices share the bar, so stem directions are fixed per voice
  voices: boolean;
}

export interface BarNotation {
  chords: Chord[];
  rests: { beat: TabBeat; voice: number; position: number; glyph: string }[];
}

interface StaffContext {
  staff: TabStaff;
  mb: TabMasterBar;
  style: TabStyle;
  percussion: boolean;
  lines: number;
}

// The staves laid out last (a few: a line may show several), with what is kept of each for its
// relayouts at another width; a table of every staff ever laid out would only grow between
// collections.
interface StaffMemo {
  staff: TabStaff;
  bars: Map<TabBar, Map<string, BarNotation>>;
  dynamics: Set<TabBeat> | null;
}
const recent: StaffMemo[] = [];

function memoOf(staff: TabStaff): StaffMemo {
  let memo = recent.find((r) => r.staff === staff);
  if (!memo) {
    recent.unshift((memo = { staff, bars: new Map(), dynamics: null }));
    if (recent.length > 4) recent.pop();
  }
  return memo;
}

export function barNotation(bar: TabBar, c: StaffContext, lineStart: boolean): BarNotation {
  // a line's start changes only the accidentals of notes tied into the bar's first beat: a bar
  // without them is the same anywhere on a line
  if (lineStart && !tiedIntoStart(bar, c)) lineStart = false;
  const id = `${lineStart}:${c.percussion}:${c.style.beamsOverRests}`;
  const bars = memoOf(c.staff).bars;
  let byKey = bars.get(bar);
  const hit = byKey?.get(id);
  if (hit) return hit;
  const result = computeBar(bar, c, lineStart);
  if (!byKey) bars.set(bar, (byKey = new Map()));
  byKey.set(id, result);
  return result;
}

function tiedIntoStart(bar: TabBar, c: StaffContext): boolean {
  if (c.percussion) return false;
  for (const v of bar.voices)
    for (const beat of v.beats) if (!beat.grace && beat.start === 0 && beat.notes.some((n) => n.tieFrom)) return true;
  return false;
}

function headsOf(
  beat: TabBeat,
  c: StaffContext,
  key: number,
  clef: Clef,
  clefOctave: number,
): { position: number; glyph: string; spelled: Spelled | null; note: TabNote; harmonic: boolean }[] {
  const out = [];
  for (const note of beat.notes) {
    if (c.percussion) {
      const d = note.drum;
      if (!d) continue;
      const glyph = beat.duration <= 1 ? d.heads.whole : beat.duration === 2 ? d.heads.half : d.heads.black;
      if (!glyph) continue;
      out.push({ position: d.line, glyph, spelled: null, note, harmonic: false });
      continue;
    }
    const s = spellPitch(note.pitch, key, note.spelling);
    const glyph = noteheadOf(beat.duration, note);
    out.push({ position: staffPosition(s, clef, clefOctave), glyph, spelled: s, note, harmonic: false });
    // a harmonic sounding above the fretted note shows its pitch as a diamond as well
    if (note.harmonic && note.harmonic.above > 0) {
      const h = spellPitch(note.pitch + note.harmonic.above, key, null);
      const value = beat.duration <= 1 ? "Whole" : beat.duration === 2 ? "Half" : "Black";
      out.push({
        position: staffPosition(h, clef, clefOctave),
        glyph: `noteheadDiamond${value}`,
        spelled: h,
        note,
        harmonic: true,
      });
    }
  }
  return out;
}

function computeBar(bar: TabBar, c: StaffContext, lineStart: boolean): BarNotation {
  const key = keyOf(bar, c.staff, c.percussion);
  const clef: Clef = c.percussion ? "neutral" : bar.clef;
  const clefOctave = c.percussion ? 0 : bar.clefOctave;
  const middle = c.lines - 1;
  const withNotes = bar.voices.filter((v) => v.beats.some((b) => !b.rest && b.notes.length > 0));
  const fixed = withNotes.length >= 2;
  const fixedUp = (voice: number) => {
    const i = withNotes.findIndex((v) => v.index === voice);
    return withNotes.length === 4 ? i === 0 || i === 2 : i <= 0;
  };
  // each beat's heads, found once for its stem's direction and its chord
  const headsByBeat = new Map<TabBeat, ReturnType<typeof headsOf>>();
  const headsOfBeat = (b: TabBeat) => {
    let heads = headsByBeat.get(b);
    if (!heads) headsByBeat.set(b, (heads = headsOf(b, c, key, clef, clefOctave)));
    return heads;
  };
  // stem directions per beam group
  const upOf = new Map<TabBeat, boolean>();
  const flagged = new Set<TabBeat>();
  for (const v of bar.voices) {
    for (const g of beamGroups(v.beats, c.mb, c.style.beamsOverRests)) {
      let up: boolean;
      if (fixed) up = fixedUp(v.index);
      else {
        const perBeat: number[][] = [];
        for (const b of g.beats) {
          const positions: number[] = [];
          for (const h of headsOfBeat(b)) positions.push(h.position);
          perBeat.push(positions);
        }
        up = groupStemsUp(perBeat, middle);
      }
      let sounding = 0;
      let only: TabBeat | null = null;
      for (const b of g.beats)
        if (!b.rest && b.notes.length > 0) {
          sounding++;
          only = b;
        }
      for (const b of g.beats) {
        upOf.set(b, up);
        if (sounding === 1 && only === b && beamCount(b.duration) > 0) flagged.add(b);
      }
    }
  }
  // accidentals in force per step and octave, beats in written order, graces first
  const order = writtenOrder(bar);
  const inForce = new Map<string, number>();
  const chords: Chord[] = [];
  const rests: BarNotation["rests"] = [];
  for (const { beat, voice } of order) {
    if (beat.rest || beat.notes.length === 0) {
      if (beat.grace) continue;
      const glyph = restGlyph(beat.duration);
      rests.push({ beat, voice, position: middle - (beat.duration <= 1 ? 2 : 0), glyph });
      continue;
    }
    const heads = headsOfBeat(beat);
    if (heads.length === 0) continue;
    const scale = beat.grace ? sm.grace : 1;
    const up = beat.grace ? true : (upOf.get(beat) ?? true);
    const list: Head[] = heads.map((h) => {
      let accidental: string | null = null;
      if (h.spelled) {
        const k = `${h.spelled.step}:${h.spelled.octave}`;
        const current = inForce.get(k) ?? keyAlter(key, h.spelled.step);
        const tiedAtStart = h.note.tieFrom && !beat.grace && beat.start === 0 && !lineStart;
        if (h.spelled.alter !== current && h.note.spelling !== "none" && !tiedAtStart)
          accidental = accidentalGlyphs[h.spelled.alter]!;
        inForce.set(k, h.spelled.alter);
      }
      return { note: h.note, position: h.position, glyph: h.glyph, dx: 0, accidental, harmonic: h.harmonic };
    });
    const flag = beamCount(beat.duration) > 0 && (beat.grace !== null || flagged.has(beat));
    chords.push(layoutChord(beat, voice, up, scale, list, fixed, flag));
  }
  if (fixed) for (const r of rests) clearRest(r, chords, fixedUp(r.voice));
  return { chords, rests };
}

// A bar's beats in written order: by start, graces first, then by voice and place in it (one voice
// whose beats keep that order already, as most do, needs no sort).
function writtenOrder(bar: TabBar): { beat: TabBeat; voice: number }[] {
  const voices = bar.voices;
  if (voices.length === 1) {
    const beats = voices[0]!.beats;
    let ordered = true;
    for (let i = 1; i < beats.length && ordered; i++) {
      const a = beats[i - 1]!;
      const b = beats[i]!;
      if (a.start > b.start || (a.start === b.start && !a.grace && b.grace)) ordered = false;
    }
    if (ordered) {
      const voice = voices[0]!.index;
      return beats.map((beat) => ({ beat, voice }));
    }
  }
  return voices
    .flatMap((v) => v.beats.map((beat, i) => ({ beat, voice: v.index, i })))
    .sort(
      (a, b) => a.beat.start - b.beat.start || (a.beat.grace ? 0 : 1) - (b.beat.grace ? 0 : 1) || a.voice - b.voice || a.i - b.i,
    );
}

// Up when the middle line lies no farther from the highest head than from the lowest; a group whose
// heads lie clearly on both sides of the middle goes by the vote of its beats tested one by one.
export function groupStemsUp(perBeat: readonly (readonly number[])[], middle: number): boolean {
  let count = 0;
  let lowest = Infinity;
  let highest = -Infinity;
  let above = 0;
  let below = 0;
  let beats = 0;
  for (const ps of perBeat) {
    if (ps.length > 0) beats++;
    for (const p of ps) {
      count++;
      lowest = Math.min(lowest, p);
      highest = Math.max(highest, p);
      if (p < middle) above++;
      else if (p > middle) below++;
    }
  }
  if (count === 0) return true;
  if (beats <= 1 || above === below || Math.min(above, below) <= 0.34 * count) return middle - lowest <= highest - middle;
  let votes = 0;
  for (const ps of perBeat) {
    if (ps.length === 0) continue;
    let lo = Infinity;
    let hi = -Infinity;
    for (const p of ps) {
      lo = Math.min(lo, p);
      hi = Math.max(hi, p);
    }
    if (middle - lo <= hi - middle) votes++;
  }
  return votes >= beats / 2;
}

// A rest of an upper voice moves up in whole spaces until it clears by a position the other
// voices' notes sounding with it; a lower voice's rest moves down.
function clearRest(r: BarNotation["rests"][number], chords: readonly Chord[], up: boolean) {
  const start = r.beat.start;
  const end = start + r.beat.length;
  const others = chords
    .filter((c) => c.voice !== r.voice && c.beat.start < end && c.beat.start + c.beat.length > start)
    .flatMap((c) => c.heads.map((h) => h.position));
  if (others.length === 0) return;
  const g = glyphInfo(r.glyph);
  const top = () => r.position - 2 * g.ne[1];
  const bottom = () => r.position - 2 * g.sw[1];
  if (up) {
    const highest = Math.min(...others);
    while (bottom() > highest - 1) r.position -= 2;
  } else {
    const lowest = Math.max(...others);
    while (top() < lowest + 1) r.position += 2;
  }
}

// Parentheses of ghost notes: 0.45 space wide, 1.6 units clear of the heads.
export const ghostParen = { width: 0.45 * sp, gap: 1.6 };

// Runs of ghost heads next to each other in the chord, as [top, bottom] positions.
export function ghostRuns(heads: readonly Pick<Head, "position" | "note">[]): [number, number][] {
  if (!heads.some((h) => h.note.ghost)) return [];
  const sorted = [...heads].sort((a, b) => a.position - b.position);
  const runs: [number, number][] = [];
  let open: [number, number] | null = null;
  for (const h of sorted) {
    if (!h.note.ghost) {
      open = null;
      continue;
    }
    if (open) open[1] = h.position;
    else runs.push((open = [h.position, h.position]));
  }
  return runs;
}

function layoutChord(
  beat: TabBeat,
  voice: number,
  up: boolean,
  scale: number,
  heads: Head[],
  fixed: boolean,
  flag: boolean,
): Chord {
  const size = S * scale;
  let width = -Infinity;
  for (const h of heads) width = Math.max(width, glyphAdvance(h.glyph, size));
  // seconds: a head one step from the previous undisplaced head moves to the other side of the stem
  const sorted = [...heads].sort((a, b) => (up ? b.position - a.position : a.position - b.position));
  let prev: Head | null = null;
  for (const h of sorted) {
    if (prev && (Math.abs(h.position - prev.position) === 1 ? prev.dx === 0 : h.position === prev.position && prev.dx !== 0))
      h.dx = up ? width : -width;
    prev = h;
  }
  let minDx = 0;
  let maxDx = 0;
  for (const h of heads) {
    minDx = Math.min(minDx, h.dx);
    maxDx = Math.max(maxDx, h.dx);
  }
  const ghosts = ghostRuns(heads);
  const paren = ghosts.length > 0 ? (ghostParen.gap + ghostParen.width) * scale : 0;
  let left = -width / 2 + minDx - paren;
  // accidentals in columns, right to left
  const accidentals: Chord["accidentals"] = [];
  const columns: { x: number; width: number; positions: number[] }[] = [];
  const withAcc = heads.some((h) => h.accidental)
    ? heads.filter((h) => h.accidental).sort((a, b) => a.position - b.position)
    : [];
  let edge = left - sm.accidentalGap * sp * scale;
  for (const h of withAcc) {
    const w = glyphAdvance(h.accidental!, size);
    let col = columns.find((cl) => cl.positions.every((p) => Math.abs(p - h.position) >= 6));
    if (!col) {
      const x = columns.length === 0 ? edge : columns[columns.length - 1]!.x - sm.accidentalColumnGap * sp;
      col = { x, width: w, positions: [] };
      columns.push(col);
    }
    col.width = Math.max(col.width, w);
    col.positions.push(h.position);
    accidentals.push({ glyph: h.accidental!, x: col.x, position: h.position });
  }
  for (const col of columns) {
    for (const a of accidentals) if (a.x === col.x) a.x = col.x - col.width;
    edge = col.x - col.width;
  }
  if (columns.length > 0) left = edge;
  let right = width / 2 + maxDx + paren;
  const dotX = right + sm.dotGap * sp * scale + (up && flag ? glyphAdvance("flag8thUp", size) / 2 : 0);
  const dotPositions: number[] = [];
  if (beat.dots > 0) {
    for (const h of heads) {
      const p = h.position % 2 === 0 ? h.position - (fixed && !up ? -1 : 1) : h.position;
      if (!dotPositions.includes(p)) dotPositions.push(p);
    }
    right = dotX + beat.dots * sm.dotStep * sp * scale;
  }
  if (up && flag) right = Math.max(right, width / 2 + glyphAdvance("flag8thUp", size));
  return {
    beat,
    voice,
    up,
    scale,
    heads,
    width,
    accidentals,
    dots: { x: dotX, positions: dotPositions },
    ghosts,
    flag,
    left,
    right,
    voices: fixed,
  };
}

// Dots of a rest in the space, half a space after the glyph.
export function restDots(r: BarNotation["rests"][number], x: number): Glyph[] {
  const out: Glyph[] = [];
  const p = r.position % 2 === 0 ? r.position - 1 : r.position;
  const x0 = x + glyphAdvance(r.glyph, S) / 2 + sm.dotGap * sp;
  for (let d = 0; d < r.beat.dots; d++)
    out.push({ kind: "ellipse", cx: x0 + d * sm.dotStep * sp, cy: p * 4, rx: 1.3, ry: 1.3, width: 0, paint: "text" });
  return out;
}

// A glyph whose box is centred on (cx, cy).
function centred(name: string, cx: number, cy: number, size: number): Glyph {
  const g = glyphInfo(name);
  const x = cx - (((g.ne[0] + g.sw[0]) / 2) * size) / 4;
  const y = cy + (((g.ne[1] + g.sw[1]) / 2) * size) / 4;
  return { kind: "music", name, x, y, size, paint: "text" };
}

// How far a drawn element reaches up and down.
function verticalReach(g: Glyph): [number, number] {
  switch (g.kind) {
    case "music": {
      const info = glyphInfo(g.name);
      return [g.y - (info.ne[1] * g.size) / 4, g.y - (info.sw[1] * g.size) / 4];
    }
    case "line":
      return [Math.min(g.y1, g.y2), Math.max(g.y1, g.y2)];
    case "ellipse":
      return [g.cy - g.ry, g.cy + g.ry];
    case "rect":
      return [g.y, g.y + g.h];
    case "text":
      return [g.y - g.size / 2, g.y + g.size / 2];
    case "path": {
      const ys = [...g.d.matchAll(/-?[\d.]+,(-?[\d.]+)/g)].map((m) => Number(m[1]));
      return ys.length > 0 ? [Math.min(...ys), Math.max(...ys)] : [0, 0];
    }
  }
}

// A grace note's own flag on its up stem, with the slash of a grace played before the beat.
function graceFlag(ch: Chord, sx: number, end: number): Glyph[] {
  const count = beamCount(ch.beat.duration);
  if (count === 0) return [];
  const size = S * ch.scale;
  const name = flagName(count, true);
  const out: Glyph[] = [{ kind: "music", name, x: sx - 0.5, y: end, size, paint: "text" }];
  if (ch.beat.grace === "before") {
    const a = glyphInfo("flag8thUp").anchors!;
    const [sw, ne] = [a["graceNoteSlashSW"]!, a["graceNoteSlashNE"]!];
    const u = size / 4;
    out.push({
      kind: "line",
      x1: sx + sw[0] * u,
      y1: end - sw[1] * u,
      x2: sx + ne[0] * u,
      y2: end - ne[1] * u,
      width: 1,
      paint: "text",
    });
  }
  return out;
}

function tremoloStrokes(strokes: number, x: number, y: number, scale: number): Glyph {
  return centred(`tremolo${Math.min(Math.max(strokes, 1), 4)}`, x, y, S * scale);
}

// A parenthesis of height y1..y2 whose outer edge is at x, opening to the right when `left`.
export function parenthesis(x: number, y1: number, y2: number, w: number, left: boolean): Glyph {
  const s = left ? 1 : -1;
  const tip = x + s * w;
  const mid = (y1 + y2) / 2;
  return {
    kind: "path",
    d: `M${rs(tip)},${rs(y1)} Q${rs(x - s * w)},${rs(mid)} ${rs(tip)},${rs(y2)} Q${rs(x - s * 0.3 * w)},${rs(mid)} ${rs(tip)},${rs(y1)} Z`,
    width: 0,
    paint: "text",
    fill: true,
  };
}

const parenReach = (ch: Chord) => (ch.ghosts.length > 0 ? (ghostParen.gap + ghostParen.width) * ch.scale : 0);

function ghostParentheses(ch: Chord, cx: number): Glyph[] {
  if (ch.ghosts.length === 0) return [];
  const w = ghostParen.width * ch.scale;
  const reach = ghostParen.gap * ch.scale + w;
  const lo = cx - ch.width / 2 + Math.min(0, ...ch.heads.map((h) => h.dx)) - reach;
  const hi = cx + ch.width / 2 + Math.max(0, ...ch.heads.map((h) => h.dx)) + reach;
  const half = 0.65 * sp * ch.scale;
  return ch.ghosts.flatMap(([a, b]) => [
    parenthesis(lo, a * 4 - half, b * 4 + half, w, true),
    parenthesis(hi, a * 4 - half, b * 4 + half, w, false),
  ]);
}

// Arpeggios (wavy) and brushes (straight) left of the chord, the arrow where the strum goes.
export function strum(ch: Pick<Chord, "heads" | "left">, cx: number, brush: NonNullable<TabBeat["brush"]>): Glyph[] {
  const ys = ch.heads.map((h) => h.position * 4);
  const y1 = Math.min(...ys) - 0.6 * sp;
  const y2 = Math.max(...ys) + 0.6 * sp;
  const wide = 0.35 * sp;
  const x = cx + ch.left - 0.7 * sp - wide / 2;
  const out: Glyph[] = [];
  const arrow = 0.6 * sp;
  const [from, to] = brush.direction === "down" ? [y2, y1 + arrow] : [y1, y2 - arrow];
  if (brush.arpeggio) {
    const step = 0.25 * sp;
    const dir = Math.sign(to - from);
    let d = `M${rs(x)},${rs(from)}`;
    let y = from;
    for (let i = 0; dir * (to - y) > 1e-9; i++) {
      const next = dir * (to - (y + dir * step)) < 0 ? to : y + dir * step;
      d += ` Q${rs(x + (i % 2 === 0 ? wide : -wide))},${rs((y + next) / 2)} ${rs(x)},${rs(next)}`;
      y = next;
    }
    out.push({ kind: "path", d, width: 1, paint: "text", fill: false });
  } else out.push({ kind: "line", x1: x, y1: from, x2: x, y2: to, width: 1.2, paint: "text" });
  const tip = brush.direction === "down" ? y1 : y2;
  const base = brush.direction === "down" ? y1 + arrow : y2 - arrow;
  out.push({
    kind: "path",
    d: `M${rs(x)},${rs(tip)} L${rs(x - wide)},${rs(base)} L${rs(x + wide)},${rs(base)} Z`,
    width: 0,
    paint: "text",
    fill: true,
  });
  return out;
}

// Technique symbols of drum notes: inside the head, above or below it, or outside (away from the stem).
function drumTechniques(ch: Chord, cx: number): Glyph[] {
  const out: Glyph[] = [];
  for (const h of ch.heads) {
    const t = h.note.drum?.technique;
    if (!t) continue;
    const size = S * ch.scale;
    const hx = cx - ch.width / 2 + h.dx;
    const y = h.position * 4;
    if (t.placement === "inside") {
      out.push({ kind: "music", name: t.symbol, x: hx, y, size, paint: "text" });
      continue;
    }
    const above = t.placement === "above" || (t.placement === "outside" && !ch.up);
    const half = glyphHeight(t.symbol, size) / 2;
    const cy = y + (above ? -1 : 1) * (0.5 * sp + 0.8 * sp + half);
    out.push(centred(t.symbol, hx + ch.width / 2, cy, size));
  }
  return out;
}

// Semitones above the note of each point a bent head shows, and whether it starts pre-bent.
export function bendSteps(bend: NonNullable<TabNote["bend"]>): { prebend: number | null; steps: number[] } {
  // points are in quarter tones
  const semis = bend.points.map((p) => Math.round(p.value / 2));
  if (semis.length === 0 || bend.kind === "hold") return { prebend: null, steps: [] };
  const first = semis[0]!;
  const last = semis[semis.length - 1]!;
  const peak = Math.max(...semis);
  const pre = bend.kind.startsWith("prebend") ? first : null;
  let steps: number[];
  switch (bend.kind) {
    case "bend":
    case "prebendBend":
      steps = [peak];
      break;
    case "release":
    case "prebendRelease":
      steps = [last];
      break;
    case "bendRelease":
      steps = [peak, last];
      break;
    case "prebend":
      steps = [];
      break;
    default:
      steps = peak > Math.max(first, last) ? [peak, last] : [last];
  }
  return { prebend: pre, steps };
}

// Bends as small black heads at the pitches reached, joined from the head by dashed lines; a
// pre-bend shows its starting pitch in parentheses before the note.
function bentHeads(ch: Chord, cx: number, next: number, c: StaffContext, bar: TabBar, lines: number): Glyph[] {
  const out: Glyph[] = [];
  const key = keyOf(bar, c.staff, false);
  const size = S * sm.grace;
  const w = glyphAdvance("noteheadBlack", size);
  const small = (pitch: number, x: number, spelling: TabNote["spelling"]) => {
    const s = spellPitch(pitch, key, spelling);
    const position = staffPosition(s, bar.clef, bar.clefOctave);
    const y = position * 4;
    out.push({ kind: "music", name: "noteheadBlack", x, y, size, paint: "text" });
    if (s.alter !== keyAlter(key, s.step)) {
      const acc = accidentalGlyphs[s.alter]!;
      out.push({ kind: "music", name: acc, x: x - 0.2 * sp - glyphAdvance(acc, size), y, size, paint: "text" });
    }
    const ext = sm.ledgerExtension * sp * sm.grace;
    for (let p = -2; p >= position; p -= 2)
      out.push({ kind: "line", x1: x - ext, y1: p * 4, x2: x + w + ext, y2: p * 4, width: 1, paint: "staff" });
    for (let p = 2 * lines; p <= position; p += 2)
      out.push({ kind: "line", x1: x - ext, y1: p * 4, x2: x + w + ext, y2: p * 4, width: 1, paint: "staff" });
    return y;
  };
  for (const h of ch.heads) {
    const bend = h.note.bend;
    if (!bend || h.harmonic) continue;
    const { prebend, steps } = bendSteps(bend);
    const hx = cx - ch.width / 2 + h.dx;
    if (prebend !== null) {
      const x = hx - 1.6 * sp - w;
      const y = small(h.note.pitch + prebend, x, null);
      const pw = ghostParen.width * sm.grace;
      const reach = ghostParen.gap * sm.grace + pw;
      const half = 0.65 * sp * sm.grace;
      out.push(parenthesis(x - reach, y - half, y + half, pw, true), parenthesis(x + w + reach, y - half, y + half, pw, false));
    }
    let fromX = hx + ch.width;
    let fromY = h.position * 4;
    const room = next - fromX;
    steps.forEach((semis, i) => {
      const x = steps.length > 1 && i === steps.length - 1 ? next - 0.5 * sp - w : fromX + (room - w) / 2;
      const y = small(h.note.pitch + semis, x, null);
      out.push({ kind: "line", x1: fromX + 1, y1: fromY, x2: x - 1, y2: y, width: 1, paint: "text", dashed: true });
      fromX = x + w;
      fromY = y;
    });
  }
  return out;
}

// Staccato first, then the beat's first accent.
function articulationsOf(ch: Chord): string[] {
  const notes = ch.heads.map((h) => h.note);
  const out: string[] = [];
  if (notes.some((n) => n.staccato)) out.push("articStaccato");
  const accent = notes.find((n) => n.accent)?.accent;
  if (accent) out.push(accent === "heavy" ? "articMarcato" : accent === "tenuto" ? "articTenuto" : "articAccent");
  return out;
}

function contextOf(ctx: LineContext, view: View, index: number): StaffContext | null {
  const staff = ctx.track.staves[view.staff];
  const mb = ctx.model.masterBars[index];
  if (!staff || !mb) return null;
  const percussion = view.kind === "percussion";
  return { staff, mb, style: ctx.style, percussion, lines: percussion ? 5 : staff.lines };
}

const bendsAbove = (n: TabNote) => n.bend !== null && n.bend.kind !== "hold" && n.bend.points.some((p) => p.value > 0);

export function standardMeasurer(
  ctx: Pick<LineContext, "model" | "track" | "style">,
  view: View,
  index: number,
  lineStart: boolean,
): Measurer {
  return (columns: readonly Column[]) => {
    const c = contextOf(ctx as LineContext, view, index);
    const bar = c?.staff.bars[index];
    const notation = c && bar ? barNotation(bar, c, lineStart) : { chords: [], rests: [] };
    return columns.map((col) => {
      let left = 0;
      let right = 0;
      const inCol = (b: TabBeat) => col.beats.some((pb) => pb.staff === view.staff && pb.beat === b);
      for (const ch of notation.chords)
        if (inCol(ch.beat)) {
          left = Math.max(left, -ch.left + (ch.beat.brush ? 1.4 * sp : 0));
          right = Math.max(right, ch.right);
        }
      for (const r of notation.rests)
        if (inCol(r.beat)) {
          const half = glyphAdvance(r.glyph, S) / 2;
          left = Math.max(left, half);
          right = Math.max(right, half);
        }
      const graces = col.graces.map((g) => {
        if (g.staff !== view.staff) return 0;
        const ch = notation.chords.find((x) => x.beat === g.beat);
        return ch ? 2 * Math.max(-ch.left, ch.right) + 0.3 * sp : 0;
      });
      const bends =
        ctx.style.bendsOnStaff &&
        view.kind !== "percussion" &&
        col.beats.some((pb) => pb.staff === view.staff && pb.beat.notes.some(bendsAbove));
      return { left, right, graces, least: bends ? right + 3 * sp : 0 };
    });
  };
}

export function standardShape(lines: number): Shape {
  const h = (lines - 1) * sp;
  return { height: h, dots: [h / 2 - sp / 2, h / 2 + sp / 2], timeSigSize: S };
}

export function drawStandardStaff(ctx: LineContext, view: View): StaffDrawing {
  const percussion = view.kind === "percussion";
  const staff = ctx.track.staves[view.staff];
  const lines = percussion ? 5 : (staff?.lines ?? 5);
  const shape = standardShape(lines);
  const glyphs: Glyph[] = [];
  const marks: StaffDrawing["marks"] = [];
  let top = 0;
  let bottom = shape.height;
  const placedChords: { chord: Chord; x: number }[] = [];
  const x0 = ctx.bars[0]?.x ?? 0;
  const lastBar = ctx.bars[ctx.bars.length - 1];
  const x1 = lastBar ? lastBar.x + lastBar.width : 0;
  for (let l = 0; l < lines; l++) glyphs.push({ kind: "line", x1: x0, y1: l * sp, x2: x1, y2: l * sp, width: 1, paint: "staff" });
  glyphs.push(...drawBarLines(ctx.bars, shape));
  for (const b of ctx.bars) {
    const c = contextOf(ctx, view, b.index);
    const bar = c?.staff.bars[b.index];
    if (!c || !bar) continue;
    const h = headerOf(c.staff, b.index, b.lineStart, ctx.style.clefEveryLine, percussion);
    glyphs.push(...drawHeader(h, b.x + b.furniture.repeat, percussion ? "neutral" : bar.clef));
    if (b.plan.rest) {
      const r = drawMultirest(b, shape);
      glyphs.push(...r.glyphs);
      marks.push(r.mark);
      continue;
    }
    const xOf = new Map<TabBeat, number>();
    b.plan.columns.forEach((col, k) => {
      for (const pb of col.beats) if (pb.staff === view.staff) xOf.set(pb.beat, b.colX[k]!);
      col.graces.forEach((g, i) => {
        if (g.staff === view.staff) xOf.set(g.beat, b.colX[k]! + (col.graceX[i] ?? 0));
      });
    });
    const nextX = new Map<TabBeat, number>();
    b.plan.columns.forEach((col, k) => {
      const next = b.colX[k + 1] ?? b.x + b.width - b.closing.tail;
      for (const pb of col.beats) if (pb.staff === view.staff) nextX.set(pb.beat, next);
      for (const g of col.graces) if (g.staff === view.staff) nextX.set(g.beat, b.colX[k]!);
    });
    const notation = barNotation(bar, c, b.lineStart);
    const mains = (voice: number) => bar.voices.find((v) => v.index === voice)?.beats.filter((x) => !x.grace) ?? [];
    for (const r of notation.rests) {
      const alone = mains(r.voice).length === 1;
      const x = alone ? b.lead + (b.x + b.width - b.closing.tail - b.lead) / 2 : (xOf.get(r.beat) ?? b.lead);
      glyphs.push({
        kind: "music",
        name: r.glyph,
        x: x - glyphAdvance(r.glyph, S) / 2,
        y: r.position * 4,
        size: S,
        paint: "text",
      });
      glyphs.push(...restDots(r, x));
    }
    const stemEnds = new Map<TabBeat, { x: number; cx: number; end: number; up: boolean; chord: Chord }>();
    for (const ch of notation.chords) {
      const cx = xOf.get(ch.beat);
      if (cx === undefined) continue;
      placedChords.push({ chord: ch, x: cx });
      const size = S * ch.scale;
      for (const head of ch.heads) {
        const hx = cx - ch.width / 2 + head.dx;
        glyphs.push({ kind: "music", name: head.glyph, x: hx, y: head.position * 4, size, paint: "text" });
        // ledger lines
        const ext = sm.ledgerExtension * sp * ch.scale;
        for (let p = -2; p >= head.position; p -= 2)
          glyphs.push({ kind: "line", x1: hx - ext, y1: p * 4, x2: hx + ch.width + ext, y2: p * 4, width: 1.2, paint: "staff" });
        for (let p = 2 * lines; p <= head.position; p += 2)
          glyphs.push({ kind: "line", x1: hx - ext, y1: p * 4, x2: hx + ch.width + ext, y2: p * 4, width: 1.2, paint: "staff" });
        top = Math.min(top, head.position * 4 - sp);
        bottom = Math.max(bottom, head.position * 4 + sp);
      }
      for (const a of ch.accidentals)
        glyphs.push({ kind: "music", name: a.glyph, x: cx + a.x, y: a.position * 4, size, paint: "text" });
      for (const p of ch.dots.positions)
        for (let d = 0; d < ch.beat.dots; d++)
          glyphs.push({
            kind: "ellipse",
            cx: cx + ch.dots.x + d * sm.dotStep * sp,
            cy: p * 4,
            rx: 1.3 * ch.scale,
            ry: 1.3 * ch.scale,
            width: 0,
            paint: "text",
          });
      let stemTip: number | null = null;
      if (ch.beat.duration >= 2) {
        const positions = ch.heads.map((h) => h.position);
        const inner = ch.up ? Math.min(...positions) : Math.max(...positions);
        const outer = ch.up ? Math.max(...positions) : Math.min(...positions);
        const sx = cx + (ch.up ? 1 : -1) * (ch.width / 2 - 0.5);
        const k = ch.up ? inner : 2 * (lines - 1) - inner;
        const flagged = ch.flag;
        let len = sm.stem * sp * ch.scale;
        if (!(k > 3)) len -= k === 2 || k === 3 || flagged ? 0.5 * sp : 1 * sp;
        if (flagged && beamCount(ch.beat.duration) >= 3) len += (beamCount(ch.beat.duration) - 2) * 0.83 * sp;
        let end = inner * 4 + (ch.up ? -len : len);
        const middleY = (lines - 1) * 4;
        if (ch.up && Math.min(...positions) >= 2 * (lines - 1) + 3) end = Math.min(end, middleY);
        if (!ch.up && Math.max(...positions) <= -3) end = Math.max(end, middleY);
        const anchor = glyphInfo(ch.heads[0]!.glyph).anchors?.[ch.up ? "stemUpSE" : "stemDownNW"];
        const startY = outer * 4 - (anchor ? (anchor[1] * S * ch.scale) / 4 : 0);
        stemEnds.set(ch.beat, { x: sx, cx, end, up: ch.up, chord: ch });
        stemTip = end;
        glyphs.push({ kind: "line", x1: sx, y1: startY, x2: sx, y2: end, width: 1, paint: "text" });
        if (ch.beat.grace) glyphs.push(...graceFlag(ch, sx, end));
        if (ch.beat.tremolo) glyphs.push(tremoloStrokes(ch.beat.tremolo, sx, (startY + end) / 2, ch.scale));
      } else if (ch.beat.tremolo) {
        const y = ch.up
          ? Math.min(...ch.heads.map((h) => h.position)) * 4 - 2 * sp
          : Math.max(...ch.heads.map((h) => h.position)) * 4 + 2 * sp;
        glyphs.push(tremoloStrokes(ch.beat.tremolo, cx, y, ch.scale));
      }
      const arts = articulationsOf(ch);
      if (arts.length > 0) {
        // away from the stem (towards it with voices fixed), each beyond the previous one
        const below = ch.voices ? !ch.up : ch.up;
        const ys = ch.heads.map((h) => h.position * 4);
        let edge = below ? Math.max(...ys) + sp / 2 : Math.min(...ys) - sp / 2;
        // with the voices fixed they go on the stem side, from the stem's end
        if (ch.voices && stemTip !== null) edge = stemTip;
        for (const base of arts) {
          const name = `${base}${below ? "Below" : "Above"}`;
          const g = glyphInfo(name);
          const h = ((g.ne[1] - g.sw[1]) * size) / 4;
          let centre = edge + (below ? 1 : -1) * (0.35 * sp + h / 2);
          // never centred on a staff line inside the staff
          const p = centre / 4;
          if (Math.abs(p - Math.round(p)) < 0.25 && Math.round(p) % 2 === 0 && p >= 0 && p <= 2 * (lines - 1))
            centre += (below ? 1 : -1) * 4;
          const baseline = centre + (((g.ne[1] + g.sw[1]) / 2) * size) / 4;
          glyphs.push({ kind: "music", name, x: cx - glyphAdvance(name, size) / 2, y: baseline, size, paint: "text" });
          edge = centre + (below ? 1 : -1) * (h / 2);
          top = Math.min(top, edge - sp / 2);
          bottom = Math.max(bottom, edge + sp / 2);
        }
      }
      const extras: Glyph[] = [];
      if (ch.ghosts.length > 0) extras.push(...ghostParentheses(ch, cx));
      if (ch.beat.brush) extras.push(...strum(ch, cx, ch.beat.brush));
      if (percussion) extras.push(...drumTechniques(ch, cx));
      if (ctx.style.bendsOnStaff && !percussion)
        extras.push(...bentHeads(ch, cx, nextX.get(ch.beat) ?? cx + 3 * sp, c, bar, lines));
      for (const e of extras) glyphs.push(e);
      for (const e of extras) {
        const [ya, yb] = verticalReach(e);
        top = Math.min(top, ya);
        bottom = Math.max(bottom, yb);
      }
    }
    // beams and flags per group
    for (const v of bar.voices) {
      for (const g of beamGroups(v.beats, c.mb, ctx.style.beamsOverRests)) {
        const stems = g.beats
          .filter((x) => !x.rest)
          .map((x) => stemEnds.get(x))
          .filter((x) => x !== undefined);
        if (stems.length === 0) continue;
        if (stems.length === 1) {
          const s = stems[0]!;
          const count = beamCount(s.chord.beat.duration);
          if (count > 0) {
            const name = flagName(count, s.up);
            glyphs.push({ kind: "music", name, x: s.x - 0.5, y: s.end, size: S * s.chord.scale, paint: "text" });
          }
          continue;
        }
        const up = stems[0]!.up;
        const tupletOver = (ends: number[]) => {
          if (!g.tuplet) return;
          const heads = stems.flatMap((s) => s.chord.heads.map((h) => h.position * 4 + (up ? -sp / 2 : sp / 2)));
          const edge = up ? Math.min(0, ...ends, ...heads) : Math.max(shape.height, ...ends, ...heads);
          const f = stems[0]!;
          const l = stems[stems.length - 1]!;
          const t = tupletGlyphs(g.tuplet, f.cx - f.chord.width / 2, l.cx + l.chord.width / 2, edge, up, ctx);
          glyphs.push(...t);
          for (const e of t) {
            const [ya, yb] = verticalReach(e);
            top = Math.min(top, ya - 1);
            bottom = Math.max(bottom, yb + 1);
          }
        };
        if (stems.every((s) => beamCount(s.chord.beat.duration) === 0)) {
          tupletOver(stems.map((s) => s.end));
          continue;
        }
        const flat = ctx.style.flatBeams || (percussion && ctx.style.flatDrumBeams);
        const first = stems[0]!;
        const last = stems[stems.length - 1]!;
        let y1 = first.end;
        let y2 = last.end;
        const limit = flat ? 0 : sm.beamRise * sp;
        if (Math.abs(y2 - y1) > limit) {
          // the end nearer its notes stays
          const keepFirst = up ? y1 > y2 : y1 < y2;
          if (keepFirst) y2 = y1 + Math.sign(y2 - y1) * limit;
          else y1 = y2 + Math.sign(y1 - y2) * limit;
        }
        const levels = Math.max(...stems.map((s) => beamCount(s.chord.beat.duration)));
        const minLen = sm.shortestStem * sp + (levels - 1) * 0.75 * sp;
        const at = (x: number) => (last.x === first.x ? y1 : y1 + ((y2 - y1) * (x - first.x)) / (last.x - first.x));
        let shift = 0;
        for (const s of stems) {
          const heads = s.chord.heads.map((h) => h.position * 4);
          const innerY = up ? Math.min(...heads) : Math.max(...heads);
          const len = up ? innerY - (at(s.x) + shift) : at(s.x) + shift - innerY;
          if (len < minLen) shift += up ? -(minLen - len) : minLen - len;
        }
        y1 += shift;
        y2 += shift;
        for (const s of stems) {
          const y = at(s.x);
          glyphs.push({ kind: "line", x1: s.x, y1: s.end, x2: s.x, y2: y, width: 1, paint: "text" });
        }
        const t = sm.beamThickness * sp;
        const gap = (sm.beamThickness + sm.beamGap) * sp;
        for (let level = 1; level <= levels; level++) {
          const off = (level - 1) * gap * (up ? 1 : -1);
          stems.forEach((s, i) => {
            if (beamCount(s.chord.beat.duration) < level) return;
            const next = stems[i + 1];
            const seg = (xa: number, xb: number) => {
              const ya = at(xa) + off;
              const yb = at(xb) + off;
              const dy = up ? t : -t;
              glyphs.push({
                kind: "path",
                d: `M${xa},${ya} L${xb},${yb} L${xb},${yb + dy} L${xa},${ya + dy} Z`,
                width: 0,
                paint: "text",
                fill: true,
              });
            };
            if (next && beamCount(next.chord.beat.duration) >= level) return seg(s.x, next.x);
            const prev = stems[i - 1];
            if (prev && beamCount(prev.chord.beat.duration) >= level) return;
            if (i === 0) seg(s.x, s.x + sp);
            else seg(s.x - sp, s.x);
          });
        }
        tupletOver(stems.map((s) => at(s.x)));
        for (const s of stems) {
          top = Math.min(top, at(s.x) - sp);
          bottom = Math.max(bottom, at(s.x) + sp);
        }
      }
    }
    for (const s of stemEnds.values()) {
      top = Math.min(top, s.end - sp);
      bottom = Math.max(bottom, s.end + sp);
    }
  }
  const byString = ctx.track.strings.length > 0;
  const joins = [
    ...drawTies(placedChords, x0, x1, byString),
    ...drawSlurs(placedChords, x0, x1, marks, ctx.measureText),
    ...drawSlides(placedChords, x1, byString, marks, ctx.measureText),
  ];
  glyphs.push(...joins);
  for (const e of joins) {
    const [ya, yb] = verticalReach(e);
    top = Math.min(top, ya);
    bottom = Math.max(bottom, yb);
  }
  const octaves = percussion ? [] : ottavaMarks(ctx, view.staff);
  marks.push(...octaves.filter((mk) => mk.kind === "octave"));
  const marksBelow = view.staff === 0 && ctx.style.dynamics && staff ? dynamicMarks(ctx, staff, view.staff) : [];
  marksBelow.push(...octaves.filter((mk) => mk.kind === "octaveBelow"));
  return { glyphs, shape, above: Math.max(0, -top), below: Math.max(0, bottom - shape.height), marks, marksBelow };
}

// The tuplet's label 1.2 spaces beyond the chords and the staff on the stem side, with a bracket
// from half a space before the first chord to half a space after the last when there is room.
export function tupletGlyphs(
  label: string,
  x1: number,
  x2: number,
  edge: number,
  up: boolean,
  ctx: Pick<LineContext, "style" | "measureText">,
): Glyph[] {
  const s = up ? -1 : 1;
  const y = edge + s * 1.2 * sp;
  const size = tabMetrics.tupletSize;
  const mid = (x1 + x2) / 2;
  const out: Glyph[] = [
    { kind: "text", x: mid, y, text: label, size, italic: true, anchor: "middle", paint: "text", part: "tuplet" },
  ];
  const a = x1 - 0.5 * sp;
  const b = x2 + 0.5 * sp;
  const w = ctx.measureText(label, { size, italic: true });
  if (ctx.style.tupletBrackets && b - a > w + 4) {
    const hook = y - s * 0.6 * sp;
    const line = (xa: number, ya: number, xb: number, yb: number): Glyph => ({
      kind: "line",
      x1: xa,
      y1: ya,
      x2: xb,
      y2: yb,
      width: 1,
      paint: "text",
    });
    out.push(line(a, hook, a, y), line(a, y, mid - w / 2 - 2, y), line(mid + w / 2 + 2, y, b, y), line(b, y, b, hook));
  }
  return out;
}

// A filled curve from (xa, ya) to (xb, yb) bulging by h to its side, `thickness` thick in the middle.
export function curve(xa: number, ya: number, xb: number, yb: number, h: number, below: boolean, thickness: number): Glyph {
  const s = below ? 1 : -1;
  const t = thickness / 2;
  const mx = (xa + xb) / 2;
  const my = (ya + yb) / 2;
  return {
    kind: "path",
    d: `M${rs(xa)},${rs(ya)} Q${rs(mx)},${rs(my + s * (2 * h + t))} ${rs(xb)},${rs(yb)} Q${rs(mx)},${rs(my + s * (2 * h - t))} ${rs(xa)},${rs(ya)} Z`,
    width: 0,
    paint: "text",
    fill: true,
  };
}

type Placed = { chord: Chord; x: number };

function byVoice(chords: readonly Placed[], graces: boolean): Placed[][] {
  const out = new Map<number, Placed[]>();
  for (const c of chords) {
    if (!graces && c.chord.beat.grace) continue;
    let list = out.get(c.chord.voice);
    if (!list) out.set(c.chord.voice, (list = []));
    list.push(c);
  }
  return [...out.values()].map((l) => l.sort((a, b) => a.x - b.x));
}

const links = (ch: Chord) => ch.heads.some((h) => h.note.legato !== null || h.note.slideOut === "legato");
const continued = (ch: Chord) => ch.heads.some((h) => h.note.legatoFrom || h.note.slideFrom?.kind === "legato");

// The slur over a chain of hammer-ons, pull-offs and legato slides: opposite the stems (on the
// stem side when voices share the bar), 0.8 space beyond the outer heads, curving at most 2 spaces
// and enough to clear the heads between.
export function slurShape(
  chain: readonly Placed[],
  from: number,
  to: number,
): { xa: number; ya: number; xb: number; yb: number; h: number; below: boolean } {
  const first = chain[0]!.chord;
  const below = first.voices ? !first.up : first.up;
  const s = below ? 1 : -1;
  const outer = (ch: Chord) => {
    const ys = ch.heads.map((h) => h.position * 4);
    return (below ? Math.max(...ys) : Math.min(...ys)) + s * 0.8 * sp;
  };
  const ya = outer(first);
  const last = chain[chain.length - 1]!;
  const yb = chain.length > 1 && to <= last.x ? outer(last.chord) : ya;
  const len = Math.max(to - from, 1);
  let h = Math.min(2 * sp, Math.max(0.35 * sp, 0.12 * len));
  for (const p of chain.slice(1, -1)) {
    const u = (p.x - from) / len;
    if (u <= 0 || u >= 1) continue;
    const need = s * (outer(p.chord) - (ya + (yb - ya) * u));
    if (need > 0) h = Math.min(2 * sp, Math.max(h, need / (4 * u * (1 - u))));
  }
  return { xa: from, ya, xb: to, yb, h, below };
}

function drawSlurs(chords: readonly Placed[], lineStart: number, lineEnd: number, marks: Mark[], measure: MeasureText): Glyph[] {
  const out: Glyph[] = [];
  for (const list of byVoice(chords, true)) {
    let i = 0;
    while (i < list.length) {
      const openStart = i === 0 && continued(list[0]!.chord);
      if (!links(list[i]!.chord) && !openStart) {
        i++;
        continue;
      }
      let j = i;
      while (j + 1 < list.length && links(list[j]!.chord)) {
        const a = list[j]!;
        const b = list[j + 1]!;
        // each step reads by its own string's direction, as the tab does: one "H" and one "P" at most
        const texts = new Set(a.chord.heads.flatMap((h) => (h.note.legato ? [h.note.legato === "pull" ? "P" : "H"] : [])));
        for (const text of (["H", "P"] as const).filter((t) => texts.has(t))) {
          const w = measure(text, { size: tabMetrics.labelSize });
          marks.push({
            kind: "legato",
            x: (a.x + b.x) / 2 - w / 2,
            w,
            h: textHeight(tabMetrics.labelSize),
            glyphs: [
              { kind: "text", x: (a.x + b.x) / 2, y: 0, text, size: tabMetrics.labelSize, anchor: "middle", paint: "text" },
            ],
          });
        }
        j++;
      }
      const chain = list.slice(i, j + 1);
      const from = openStart ? Math.max(lineStart, list[i]!.x - 2.5 * sp) : list[i]!.x;
      const to = links(list[j]!.chord) ? lineEnd : list[j]!.x;
      if (to > from) {
        const sh = slurShape(chain, from, to);
        out.push(curve(sh.xa, sh.ya, sh.xb, sh.yb, sh.h, sh.below, 0.12 * sp));
      }
      i = j + 1;
    }
  }
  return out;
}

// Slides between notes as lines from 0.3 space after the head to 0.3 space before the next
// matching head, with one "sl." per chord; slides out rise or fall a space over 1.5 spaces, and
// slides in arrive the same way just before the head or its accidentals.
function drawSlides(chords: readonly Placed[], lineEnd: number, byString: boolean, marks: Mark[], measure: MeasureText): Glyph[] {
  const out: Glyph[] = [];
  const line = (x1: number, y1: number, x2: number, y2: number): Glyph => ({
    kind: "line",
    x1,
    y1,
    x2,
    y2,
    width: tabMetrics.slideLine,
    paint: "text",
  });
  const gap = 0.3 * sp;
  for (const list of byVoice(chords, true)) {
    list.forEach(({ chord, x }, i) => {
      let marked = false;
      for (const h of chord.heads) {
        if (h.harmonic) continue;
        const hx = x - chord.width / 2 + h.dx;
        const y = h.position * 4;
        const kind = h.note.slideOut;
        if (kind === "shift" || kind === "legato") {
          const next = list[i + 1];
          const target = next?.chord.heads.find((n) => !n.harmonic && (!byString || n.note.string === h.note.string));
          const x1 = hx + chord.width + gap + parenReach(chord);
          const x2 = next && target ? next.x - next.chord.width / 2 + target.dx - gap - parenReach(next.chord) : lineEnd;
          const y2 = next && target ? target.position * 4 : y - sp;
          if (x2 <= x1) continue;
          out.push(line(x1, y, x2, y2));
          if (!marked) {
            marked = true;
            const w = measure("sl.", { size: tabMetrics.labelSize, italic: true });
            const mid = (x1 + x2) / 2;
            marks.push({
              kind: "slide",
              x: mid - w / 2,
              w,
              h: textHeight(tabMetrics.labelSize),
              glyphs: [
                {
                  kind: "text",
                  x: mid,
                  y: 0,
                  text: "sl.",
                  size: tabMetrics.labelSize,
                  italic: true,
                  anchor: "middle",
                  paint: "text",
                },
              ],
            });
          }
        } else if (kind === "outUp" || kind === "outDown") {
          const x1 = hx + chord.width + gap + parenReach(chord);
          out.push(line(x1, y, x1 + 1.5 * sp, y + (kind === "outUp" ? -sp : sp)));
        }
        if (h.note.slideIn) {
          const acc = chord.accidentals.find((a) => a.position === h.position);
          const x2 = Math.min(hx - parenReach(chord), acc ? x + acc.x : hx) - gap;
          out.push(line(x2 - 1.5 * sp, y + (h.note.slideIn === "fromBelow" ? sp : -sp), x2, y));
        }
      }
    });
  }
  return out;
}

const ottavaGlyphs: Record<NonNullable<TabBeat["ottava"]>, string> = {
  "8va": "ottavaAlta",
  "15ma": "quindicesimaAlta",
  "8vb": "ottavaBassaVb",
  "15mb": "quindicesimaBassaMb",
};

// Ottava lines over runs of beats with the same ottava: the sign at 0.8 of the staff font size, a
// dashed line to the end of the run's last beat and a hook towards the staff.
export function ottavaMarks(ctx: Pick<LineContext, "bars">, staff: number): Mark[] {
  const out: Mark[] = [];
  let run: { ottava: NonNullable<TabBeat["ottava"]>; x: number; end: number } | null = null;
  const close = () => {
    if (!run) return;
    const name = ottavaGlyphs[run.ottava];
    const size = 0.8 * S;
    const gw = glyphAdvance(name, size);
    const h = glyphHeight(name, size);
    const above = run.ottava.endsWith("a");
    const x = run.x - gw / 2;
    const end = Math.max(run.end, x + gw + sp);
    const hook = above ? h / 2 : -h / 2;
    const glyphs: Glyph[] = [{ kind: "music", name, x, y: h / 2, size, paint: "text" }];
    if (end > x + gw + 4) {
      glyphs.push({ kind: "line", x1: x + gw + 2, y1: 0, x2: end, y2: 0, width: 1, paint: "text", dashed: true });
      glyphs.push({ kind: "line", x1: end, y1: 0, x2: end, y2: hook, width: 1, paint: "text" });
    }
    out.push({ kind: above ? "octave" : "octaveBelow", x, w: end - x, h, glyphs });
    run = null;
  };
  for (const b of ctx.bars) {
    if (b.plan.rest) {
      close();
      continue;
    }
    b.plan.columns.forEach((c, k) => {
      const beats = c.beats.filter((pb) => pb.staff === staff).map((pb) => pb.beat);
      if (beats.length === 0) return;
      const next = b.colX[k + 1] ?? b.x + b.width - b.closing.tail;
      const ottava = beats.find((bt) => bt.ottava)?.ottava ?? null;
      if (ottava && run?.ottava === ottava) run.end = next;
      else {
        close();
        if (ottava) run = { ottava, x: b.colX[k]!, end: next };
      }
    });
  }
  close();
  return out;
}

// A tie leaves each tie-origin head for the matching head of the voice's next chord with a tie
// destination, or the line's end; a destination that opens the line gets a short tie before it.
export function drawTies(
  chords: readonly { chord: Chord; x: number }[],
  lineStart: number,
  lineEnd: number,
  byString: boolean,
): Glyph[] {
  const out: Glyph[] = [];
  const same = (a: TabNote, b: TabNote) => (byString ? a.string === b.string : a.pitch === b.pitch);
  const byVoice = new Map<number, { chord: Chord; x: number }[]>();
  for (const c of chords) {
    if (c.chord.beat.grace) continue;
    let list = byVoice.get(c.chord.voice);
    if (!list) byVoice.set(c.chord.voice, (list = []));
    list.push(c);
  }
  for (const list of byVoice.values()) {
    list.sort((a, b) => a.x - b.x);
    list.forEach(({ chord, x }, i) => {
      const tied = chord.heads
        .filter((h) => !h.harmonic && (h.note.tieTo || h.note.tieFrom))
        .sort((a, b) => a.position - b.position);
      const side = (head: Head) => {
        if (chord.voices) return chord.up ? -1 : 1;
        if (tied.length > 1) return tied.indexOf(head) < tied.length / 2 ? -1 : 1;
        return chord.up ? 1 : -1;
      };
      const hx = (c: Chord, cx: number, head: Head) => cx - c.width / 2 + head.dx;
      for (const head of chord.heads) {
        if (head.harmonic) continue;
        const s = side(head);
        const y = head.position * 4 + s * 0.55 * sp;
        if (head.note.tieTo) {
          let end = lineEnd;
          for (let j = i + 1; j < list.length; j++) {
            const next = list[j]!;
            const match = next.chord.heads.find((h) => !h.harmonic && h.note.tieFrom && same(h.note, head.note));
            if (match) {
              end = hx(next.chord, next.x, match) - 0.15 * sp;
              break;
            }
            if (next.chord.heads.some((h) => same(h.note, head.note))) break;
          }
          const x1 = hx(chord, x, head) + chord.width + 0.15 * sp;
          const len = end - x1;
          if (len > 0) out.push(arcPath(x1, end, y, Math.min(1.2 * sp, Math.max(0.35 * sp, 0.12 * len)), s > 0, 0.12 * sp));
        }
        if (i === 0 && head.note.tieFrom) {
          const x2 = hx(chord, x, head) - 0.15 * sp;
          const x1 = Math.max(lineStart, x2 - 2.5 * sp);
          if (x2 > x1) out.push(arcPath(x1, x2, y, 0.35 * sp, s > 0, 0.12 * sp));
        }
      }
    });
  }
  return out;
}

export function headerWidthOf(ctx: Pick<LineContext, "track" | "style">, view: View, index: number, lineStart: boolean): number {
  const staff = ctx.track.staves[view.staff];
  if (!staff || view.kind === "tab") return 0;
  return headerWidth(headerOf(staff, index, lineStart, ctx.style.clefEveryLine, view.kind === "percussion"));
}

const dynamicGlyphs: Record<string, string[]> = {
  ppp: ["dynamicPPP"],
  pp: ["dynamicPP"],
  p: ["dynamicPiano"],
  mp: ["dynamicMP"],
  mf: ["dynamicMF"],
  f: ["dynamicForte"],
  ff: ["dynamicFF"],
  fff: ["dynamicFFF"],
  pppp: ["dynamicPPPP"],
  ppppp: ["dynamicPPPPP"],
  pppppp: ["dynamicPPPPPP"],
  ffff: ["dynamicFFFF"],
  fffff: ["dynamicFFFFF"],
  ffffff: ["dynamicFFFFFF"],
  sf: ["dynamicSforzando1"],
  sfp: ["dynamicSforzandoPiano"],
  sfpp: ["dynamicSforzandoPianissimo"],
  fp: ["dynamicFortePiano"],
  rf: ["dynamicRinforzando1"],
  rfz: ["dynamicRinforzando2"],
  sfz: ["dynamicSforzato"],
  sffz: ["dynamicSforzatoFF"],
  fz: ["dynamicForzando"],
  n: ["dynamicNiente"],
  pf: ["dynamicPiano", "dynamicForte"],
  sfzp: ["dynamicSforzatoPiano"],
};

// The note-carrying beats, in tick order over the whole track, whose dynamic differs from the one
// before them (the first from "f").
export function dynamicChanges(staff: TabStaff): Set<TabBeat> {
  const memo = memoOf(staff);
  const known = memo.dynamics;
  if (known) return known;
  const shown = new Set<TabBeat>();
  let previous = "f";
  const beats: TabBeat[] = [];
  for (const bar of staff.bars) {
    beats.length = 0;
    // in tick order, as one voice's beats are already
    let ordered = true;
    for (const v of bar.voices)
      for (const b of v.beats)
        if (!b.grace && !b.rest && b.notes.length > 0) {
          if (beats.length > 0 && beats[beats.length - 1]!.tick > b.tick) ordered = false;
          beats.push(b);
        }
    if (!ordered) beats.sort((a, b) => a.tick - b.tick);
    for (const b of beats) {
      if (b.dynamic !== previous) shown.add(b);
      previous = b.dynamic;
    }
  }
  memo.dynamics = shown;
  return shown;
}

function dynamicMarks(ctx: LineContext, staff: TabStaff, index: number): Mark[] {
  const out: Mark[] = [];
  const shown = dynamicChanges(staff);
  let hairpin: { kind: "crescendo" | "decrescendo"; x: number; end: number } | null = null;
  const closeHairpin = () => {
    const h = hairpin;
    hairpin = null;
    if (!h) return;
    const w = Math.max(h.end - h.x, 1.5 * sp);
    const half = (0.9 * sp) / 2;
    const [open, shut] = h.kind === "crescendo" ? [h.x + w, h.x] : [h.x, h.x + w];
    out.push({
      kind: "hairpin",
      x: h.x,
      w,
      h: 2 * half,
      glyphs: [
        { kind: "line", x1: shut, y1: 0, x2: open, y2: -half, width: 1, paint: "text" },
        { kind: "line", x1: shut, y1: 0, x2: open, y2: half, width: 1, paint: "text" },
      ],
    });
  };
  for (const b of ctx.bars) {
    if (b.plan.rest) continue;
    b.plan.columns.forEach((c, k) => {
      const x = b.colX[k]!;
      const next = k + 1 < b.colX.length ? b.colX[k + 1]! : b.x + b.width - b.closing.tail;
      for (const pb of c.beats) {
        if (pb.staff !== index) continue;
        if (shown.has(pb.beat)) {
          const names = dynamicGlyphs[pb.beat.dynamic] ?? [];
          let gx = x - 0.6 * sp;
          const glyphs: Glyph[] = [];
          let h = 0;
          for (const name of names) {
            glyphs.push({ kind: "music", name, x: gx, y: 0, size: S, paint: "text" });
            gx += glyphAdvance(name, S);
            h = Math.max(h, ((glyphInfo(name).ne[1] - glyphInfo(name).sw[1]) * S) / 4);
          }
          if (glyphs.length > 0)
            out.push({
              kind: "dynamic",
              x: x - 0.6 * sp,
              w: gx - (x - 0.6 * sp),
              h,
              glyphs: glyphs.map((g) =>
                g.kind === "music" ? { ...g, y: ((glyphInfo(g.name).ne[1] + glyphInfo(g.name).sw[1]) / 2) * (S / 4) } : g,
              ),
            });
        }
        const kind = pb.beat.hairpin;
        if (kind && hairpin?.kind === kind) hairpin.end = next;
        else {
          closeHairpin();
          if (kind) hairpin = { kind, x, end: next };
        }
      }
    });
  }
  closeHairpin();
  return out;
}
