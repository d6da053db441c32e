// The tab model: the front end's own plain, read-only description of a tab, built once from the
// score that the Guitar Pro reader gives (and again after a retune).
import { model } from "@coderline/alphatab";
import { drumNoteheads, knownGlyphs } from "./drumNoteheads";
import { stylesheetEntriesOf } from "./stylesheet";

const {
  AccentuationType,
  AutomationType,
  BarreShape,
  BeatBeamingMode,
  BendType,
  BrushType,
  Clef,
  CrescendoType,
  Direction,
  DynamicValue,
  FadeType,
  FermataType,
  GolpeType,
  GraceType,
  HarmonicType,
  KeySignatureType,
  MusicFontSymbol,
  NoteAccidentalMode,
  NoteOrnament,
  Ottavia,
  PickStroke,
  SimileMark,
  SlideInType,
  SlideOutType,
  TechniqueSymbolPlacement,
  TripletFeel,
  VibratoType,
  WahPedal,
  WhammyType,
} = model;

type Score = model.Score;
type Note = model.Note;
type Beat = model.Beat;

export type Moved = "up" | "down";
export type BendKind = "bend" | "release" | "bendRelease" | "hold" | "prebend" | "prebendBend" | "prebendRelease" | "custom";
export type WhammyKind = "dive" | "dip" | "hold" | "predive" | "prediveDive" | "custom";
export interface CurvePoint {
  offset: number;
  value: number;
}
export type Placement = "above" | "inside" | "below" | "outside";

export interface DrumNotehead {
  line: number;
  heads: { black: string | null; half: string | null; whole: string | null };
  technique: { symbol: string; placement: Placement } | null;
}

export interface TabNote {
  string: number;
  fret: number;
  pitch: number;
  spelling: "none" | "natural" | "sharp" | "doubleSharp" | "flat" | "doubleFlat" | null;
  drum: DrumNotehead | null;
  tieFrom: boolean;
  tieTo: boolean;
  bend: { kind: BendKind; points: CurvePoint[] } | null;
  slideIn: "fromBelow" | "fromAbove" | null;
  slideOut: "shift" | "legato" | "outUp" | "outDown" | null;
  legato: "hammer" | "pull" | null;
  legatoFrom: boolean;
  slideFrom: { kind: "shift" | "legato"; fret: number } | null;
  vibrato: "slight" | "wide" | null;
  trill: number | null;
  harmonic: { kind: "natural" | "artificial" | "pinch" | "tap" | "semi" | "feedback"; value: number; above: number } | null;
  dead: boolean;
  ghost: boolean;
  palmMute: boolean;
  letRing: boolean;
  accent: "normal" | "heavy" | "tenuto" | null;
  staccato: boolean;
  moved: Moved | null;
}

export interface TabBeat {
  tick: number;
  start: number;
  length: number;
  duration: number;
  dots: number;
  tuplet: { num: number; den: number; starts: boolean } | null;
  // the file's own beaming to the next beat: joined to it (over rests too) or cut from it
  beamToNext: "merge" | "split" | null;
  rest: boolean;
  grace: "on" | "before" | null;
  notes: TabNote[];
  text: string | null;
  chord: string | null;
  pickStroke: "up" | "down" | null;
  tremolo: number | null;
  fermata: "short" | "medium" | "long" | null;
  strike: "tap" | "slap" | "pop" | null;
  brush: { direction: "up" | "down"; arpeggio: boolean } | null;
  whammy: { kind: WhammyKind; points: CurvePoint[] } | null;
  vibrato: "slight" | "wide" | null;
  dynamic: string;
  hairpin: "crescendo" | "decrescendo" | null;
  ottava: "15ma" | "8va" | "8vb" | "15mb" | null;
  others: { kind: string; text: string }[];
}

export interface TabVoice {
  index: number;
  beats: TabBeat[];
}

// "simple" repeats the bar before; the two-bar form marks its first and second bar, both playing
// the bar two before them (so the two bars before the pair repeat).
export type SimileKind = "none" | "simple" | "firstOfDouble" | "secondOfDouble";

export interface TabBar {
  index: number;
  voices: TabVoice[];
  // the file holds nothing here: the one voice is the rests that fill the bar
  empty?: boolean;
  simileMark: SimileKind;
  clef: "neutral" | "C3" | "C4" | "F4" | "G2";
  clefOctave: number;
  key: number;
  minor: boolean;
}

export interface TabStaff {
  transposition: number;
  lines: number;
  bars: TabBar[];
}

export interface TabTrack {
  index: number;
  name: string;
  strings: number[];
  tuningName: string;
  capo: number;
  percussion: boolean;
  bars: TabBar[];
  staves: TabStaff[];
}

export interface TabTempo {
  bpm: number;
  text: string;
  position: number;
  visible: boolean;
  linear: boolean;
}

export interface TabMasterBar {
  index: number;
  start: number;
  timeSignature: { num: number; den: number };
  beaming: { unit: number; groups: number[] } | null;
  repeatStart: boolean;
  repeatCount: number;
  endings: number[];
  section: { marker: string; text: string } | null;
  tempos: TabTempo[];
  doubleBar: boolean;
  freeTime: boolean;
  pickup: boolean;
  tripletFeel: string | null;
  directions: string[];
}

export type RhythmPlace = "none" | "below" | "above";

export interface TabStyle {
  clefEveryLine: boolean;
  flatBeams: boolean;
  flatDrumBeams: boolean;
  barLinesThrough: boolean;
  bendsOnStaff: boolean;
  dynamics: boolean;
  dottedTempo: boolean;
  stemsToFrets: boolean;
  rhythm: [RhythmPlace, RhythmPlace, RhythmPlace, RhythmPlace];
  multirests: boolean;
  circles: boolean;
  barNumbers: "all" | "lineStart" | "none";
  beamsOverRests: boolean;
  tupletBrackets: boolean;
  spansOverRests: { palmMute: boolean; letRing: boolean; rasgueado: boolean; pickScrape: boolean };
}

export interface TabModel {
  masterBars: TabMasterBar[];
  tracks: TabTrack[];
  style: TabStyle;
}

export const defaultTabStyle: TabStyle = Object.freeze({
  clefEveryLine: true,
  flatBeams: false,
  flatDrumBeams: true,
  barLinesThrough: false,
  bendsOnStaff: true,
  dynamics: true,
  dottedTempo: true,
  stemsToFrets: true,
  rhythm: ["below", "below", "above", "above"],
  multirests: true,
  circles: true,
  barNumbers: "all",
  beamsOverRests: false,
  tupletBrackets: true,
  spansOverRests: { palmMute: true, letRing: true, rasgueado: true, pickScrape: true },
}) as TabStyle;

// Guitar Pro 3 to 5 files carry no stylesheet; their empty bars join into multi-bar rests and
// their dynamics show, as in a newer file that keeps the defaults.
export const plainTabStyle: TabStyle = Object.freeze({
  ...defaultTabStyle,
  dottedTempo: false,
}) as TabStyle;

const ticksPerWhole = 3840;

const directionNames: Record<number, string> = {
  [Direction.TargetFine]: "fine",
  [Direction.TargetSegno]: "segno",
  [Direction.TargetSegnoSegno]: "segnoSegno",
  [Direction.TargetCoda]: "coda",
  [Direction.TargetDoubleCoda]: "doubleCoda",
  [Direction.JumpDaCapo]: "daCapo",
  [Direction.JumpDaCapoAlCoda]: "daCapoAlCoda",
  [Direction.JumpDaCapoAlDoubleCoda]: "daCapoAlDoubleCoda",
  [Direction.JumpDaCapoAlFine]: "daCapoAlFine",
  [Direction.JumpDalSegno]: "dalSegno",
  [Direction.JumpDalSegnoAlCoda]: "dalSegnoAlCoda",
  [Direction.JumpDalSegnoAlDoubleCoda]: "dalSegnoAlDoubleCoda",
  [Direction.JumpDalSegnoAlFine]: "dalSegnoAlFine",
  [Direction.JumpDalSegnoSegno]: "dalSegnoSegno",
  [Direction.JumpDalSegnoSegnoAlCoda]: "dalSegnoSegnoAlCoda",
  [Direction.JumpDalSegnoSegnoAlDoubleCoda]: "dalSegnoSegnoAlDoubleCoda",
  [Direction.JumpDalSegnoSegnoAlFine]: "dalSegnoSegnoAlFine",
  [Direction.JumpDaCoda]: "daCoda",
  [Direction.JumpDaDoubleCoda]: "daDoubleCoda",
};

const tripletFeels: Record<number, string> = {
  [TripletFeel.Triplet16th]: "triplet16th",
  [TripletFeel.Triplet8th]: "triplet8th",
  [TripletFeel.Dotted16th]: "dotted16th",
  [TripletFeel.Dotted8th]: "dotted8th",
  [TripletFeel.Scottish16th]: "scottish16th",
  [TripletFeel.Scottish8th]: "scottish8th",
};

const clefs: Record<number, TabBar["clef"]> = {
  [Clef.Neutral]: "neutral",
  [Clef.C3]: "C3",
  [Clef.C4]: "C4",
  [Clef.F4]: "F4",
  [Clef.G2]: "G2",
};

// Octaves above the written line: 15ma 2, 8va 1, none 0, 8vb -1, 15mb -2.
function octaveSign(o: model.Ottavia): number {
  switch (o) {
    case Ottavia._15ma:
      return 2;
    case Ottavia._8va:
      return 1;
    case Ottavia._8vb:
      return -1;
    case Ottavia._15mb:
      return -2;
    default:
      return 0;
  }
}

const ottavaNames: Record<number, TabBeat["ottava"]> = {
  [Ottavia._15ma]: "15ma",
  [Ottavia._8va]: "8va",
  [Ottavia._8vb]: "8vb",
  [Ottavia._15mb]: "15mb",
};

const bendKinds: Record<number, BendKind> = {
  [BendType.Bend]: "bend",
  [BendType.Release]: "release",
  [BendType.BendRelease]: "bendRelease",
  [BendType.Hold]: "hold",
  [BendType.Prebend]: "prebend",
  [BendType.PrebendBend]: "prebendBend",
  [BendType.PrebendRelease]: "prebendRelease",
};

const whammyKinds: Record<number, WhammyKind> = {
  [WhammyType.Dive]: "dive",
  [WhammyType.Dip]: "dip",
  [WhammyType.Hold]: "hold",
  [WhammyType.Predive]: "predive",
  [WhammyType.PrediveDive]: "prediveDive",
};

const dynamicNames = new Set([
  "ppp",
  "pp",
  "p",
  "mp",
  "mf",
  "f",
  "ff",
  "fff",
  "pppp",
  "ppppp",
  "pppppp",
  "ffff",
  "fffff",
  "ffffff",
  "sf",
  "sfp",
  "sfpp",
  "fp",
  "rf",
  "rfz",
  "sfz",
  "sffz",
  "fz",
  "n",
  "pf",
  "sfzp",
]);

const spellings: Record<number, TabNote["spelling"]> = {
  [NoteAccidentalMode.ForceNone]: "none",
  [NoteAccidentalMode.ForceNatural]: "natural",
  [NoteAccidentalMode.ForceSharp]: "sharp",
  [NoteAccidentalMode.ForceDoubleSharp]: "doubleSharp",
  [NoteAccidentalMode.ForceFlat]: "flat",
  [NoteAccidentalMode.ForceDoubleFlat]: "doubleFlat",
};

const harmonicKinds: Record<number, NonNullable<TabNote["harmonic"]>["kind"]> = {
  [HarmonicType.Natural]: "natural",
  [HarmonicType.Artificial]: "artificial",
  [HarmonicType.Pinch]: "pinch",
  [HarmonicType.Tap]: "tap",
  [HarmonicType.Semi]: "semi",
  [HarmonicType.Feedback]: "feedback",
};

const ornaments: Record<number, string> = {
  [NoteOrnament.Turn]: "turn",
  [NoteOrnament.InvertedTurn]: "inv. turn",
  [NoteOrnament.UpperMordent]: "upper mord.",
  [NoteOrnament.LowerMordent]: "lower mord.",
};

function vibratoOf(v: model.VibratoType): "slight" | "wide" | null {
  return v === VibratoType.Slight ? "slight" : v === VibratoType.Wide ? "wide" : null;
}

function points(list: model.BendPoint[] | null): CurvePoint[] {
  return (list ?? []).map((p) => ({ offset: p.offset, value: p.value }));
}

function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n));
}

const units = ["", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"];
export function romanFret(fret: number): string {
  if (fret <= 12) return ["", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"][fret] ?? "";
  return "X".repeat(Math.floor(fret / 10)) + units[fret % 10];
}

function timerText(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// "NoteheadBlack" → "noteheadBlack"; "None" and "NoteheadNull" draw nothing.
function glyphName(symbol: number): string | null {
  const name = MusicFontSymbol[symbol] as string | undefined;
  if (!name || name === "None" || name === "NoteheadNull") return null;
  return name.charAt(0).toLowerCase() + name.slice(1);
}

function headOf(symbol: number, fallback: string): string | null {
  const name = glyphName(symbol);
  if (name === null) return null;
  return knownGlyphs.has(name) ? name : fallback;
}

const placements: Record<number, Placement> = {
  [TechniqueSymbolPlacement.Above]: "above",
  [TechniqueSymbolPlacement.Inside]: "inside",
  [TechniqueSymbolPlacement.Below]: "below",
  [TechniqueSymbolPlacement.Outside]: "outside",
};

function articulationNotehead(a: model.InstrumentArticulation): DrumNotehead {
  const technique = glyphName(a.techniqueSymbol);
  return {
    line: clamp(Math.round(Number.isFinite(a.staffLine) ? a.staffLine : 0), -40, 40),
    heads: {
      black: headOf(a.noteHeadDefault, "noteheadBlack"),
      half: headOf(a.noteHeadHalf, "noteheadHalf"),
      whole: headOf(a.noteHeadWhole, "noteheadWhole"),
    },
    technique:
      technique && knownGlyphs.has(technique)
        ? { symbol: technique, placement: placements[a.techniqueSymbolPlacement] ?? "above" }
        : null,
  };
}

function endingsOf(mask: number): number[] {
  const out: number[] = [];
  for (let n = 0; n < 32; n++) if ((mask >>> n) & 1) out.push(n + 1);
  return out;
}

function masterBarOf(mb: model.MasterBar): TabMasterBar {
  let beaming: TabMasterBar["beaming"] = null;
  const first = mb.beamingRules?.groups?.entries().next();
  if (first && !first.done) {
    const [unit, groups] = first.value;
    if (unit > 0 && groups.length > 0) beaming = { unit, groups: [...groups] };
  }
  return {
    index: mb.index,
    start: mb.start,
    timeSignature: { num: mb.timeSignatureNumerator, den: mb.timeSignatureDenominator },
    beaming,
    repeatStart: mb.isRepeatStart,
    repeatCount: mb.isRepeatEnd ? mb.repeatCount : 0,
    endings: endingsOf(mb.alternateEndings),
    section: mb.section ? { marker: mb.section.marker, text: mb.section.text } : null,
    tempos: mb.tempoAutomations
      .filter((a) => a.type === AutomationType.Tempo)
      .map((a) => ({ bpm: a.value, text: a.text, position: a.ratioPosition, visible: a.isVisible, linear: a.isLinear })),
    doubleBar: mb.isDoubleBar,
    freeTime: mb.isFreeTime,
    pickup: mb.isAnacrusis,
    tripletFeel: tripletFeels[mb.tripletFeel] ?? null,
    directions: mb.directions
      ? [...mb.directions]
          .sort((a, b) => a - b)
          .map((d) => directionNames[d])
          .filter((d) => d !== undefined)
      : [],
  };
}

interface StaffContext {
  staff: model.Staff;
  transposition: number;
  drums: DrumNotehead[] | null;
  moved: ReadonlyMap<Note, Moved>;
}

function noteOf(note: Note, beat: Beat, clefOctave: number, ctx: StaffContext): TabNote {
  const stringed = note.isStringed && !note.isPercussion;
  let sounding = note.harmonicType === HarmonicType.Natural ? note.realValue : note.realValueWithoutHarmonic;
  if (!Number.isFinite(sounding)) sounding = Number.NaN;
  const written = sounding + ctx.transposition - 12 * octaveSign(beat.ottava) - 12 * clefOctave;
  const pitch = Number.isFinite(written) ? clamp(Math.round(written), 0, 127) : 60;

  let drum: DrumNotehead | null = null;
  if (ctx.drums) {
    const n = note.percussionArticulation;
    if (n >= 0) drum = (n < ctx.drums.length ? ctx.drums[n] : drumNoteheads.get(n)) ?? null;
  }

  const dest = note.hammerPullDestination;
  const origin = note.slideOrigin;
  const originSlide =
    origin && (origin.slideOutType === SlideOutType.Shift || origin.slideOutType === SlideOutType.Legato)
      ? ({ kind: origin.slideOutType === SlideOutType.Shift ? "shift" : "legato", fret: origin.fret } as const)
      : null;
  const harmonicKind = harmonicKinds[note.harmonicType];
  return {
    string: stringed ? note.string - 1 : -2,
    fret: stringed ? note.fret : -1,
    pitch,
    spelling: spellings[note.accidentalMode] ?? null,
    drum,
    tieFrom: note.isTieDestination,
    tieTo: note.isTieOrigin,
    bend: note.hasBend ? { kind: bendKinds[note.bendType] ?? "custom", points: points(note.bendPoints) } : null,
    slideIn:
      note.slideInType === SlideInType.IntoFromBelow
        ? "fromBelow"
        : note.slideInType === SlideInType.IntoFromAbove
          ? "fromAbove"
          : null,
    slideOut:
      note.slideOutType === SlideOutType.Shift
        ? "shift"
        : note.slideOutType === SlideOutType.Legato
          ? "legato"
          : note.slideOutType === SlideOutType.OutUp
            ? "outUp"
            : note.slideOutType === SlideOutType.OutDown
              ? "outDown"
              : null,
    legato: note.isHammerPullOrigin ? (dest && dest.fret < note.fret ? "pull" : "hammer") : null,
    legatoFrom: note.isHammerPullDestination,
    slideFrom: originSlide,
    vibrato: vibratoOf(note.vibrato),
    trill: note.isTrill ? note.trillFret : null,
    harmonic: harmonicKind
      ? { kind: harmonicKind, value: note.harmonicValue, above: harmonicKind === "natural" ? 0 : note.harmonicPitch }
      : null,
    dead: note.isDead,
    ghost: note.isGhost,
    palmMute: note.isPalmMute,
    letRing: note.isLetRing,
    accent:
      note.accentuated === AccentuationType.Normal
        ? "normal"
        : note.accentuated === AccentuationType.Heavy
          ? "heavy"
          : note.accentuated === AccentuationType.Tenuto
            ? "tenuto"
            : null,
    staccato: note.isStaccato,
    moved: ctx.moved.get(note) ?? null,
  };
}

function othersOf(beat: Beat, strings: number): { kind: string; text: string }[] {
  const out: { kind: string; text: string }[] = [];
  const add = (kind: string, text: string) => {
    if (text && !out.some((o) => o.kind === kind && o.text === text)) out.push({ kind, text });
  };
  if (beat.barreFret > 0) add("barre", `${beat.barreShape === BarreShape.Half ? "1/2" : ""}B ${romanFret(beat.barreFret)}`);
  if (beat.hasRasgueado) add("rasgueado", "rasg.");
  add(
    "fade",
    beat.fade === FadeType.FadeIn
      ? "fade in"
      : beat.fade === FadeType.FadeOut
        ? "fade out"
        : beat.fade === FadeType.VolumeSwell
          ? "vol. swell"
          : "",
  );
  add("wah", beat.wahPedal === WahPedal.Open ? "o" : beat.wahPedal === WahPedal.Closed ? "+" : "");
  if (beat.golpe !== GolpeType.None) add("golpe", "golpe");
  if (beat.deadSlapped) add("deadSlap", "dead slap");
  if (beat.showTimer && beat.timer !== null) add("timer", timerText(beat.timer));
  for (const note of beat.notes) {
    add("ornament", ornaments[note.ornament] ?? "");
    if (note.isLeftHandTapped) add("leftHandTap", "L.H. tap");
    if (note.slideOutType === SlideOutType.PickSlideDown || note.slideOutType === SlideOutType.PickSlideUp)
      add("pickScrape", "P.S.");
    if (note.showStringNumber && note.isStringed) {
      const n = strings - (note.string - 1);
      if (n >= 1) add("stringNumber", String.fromCodePoint(0x2460 + n - 1));
    }
  }
  return out;
}

function beatOf(beat: Beat, barStart: number, clefOctave: number, ctx: StaffContext): TabBeat {
  const chord = beat.hasChord ? beat.chord : null;
  const group = beat.tupletGroup;
  const dynamicName = (DynamicValue[beat.dynamics] as string | undefined)?.toLowerCase();
  const brush = beat.brushType;
  return {
    tick: barStart + beat.playbackStart,
    start: beat.displayStart,
    length: beat.displayDuration,
    duration: beat.duration < 0 ? -1 / beat.duration : beat.duration,
    dots: beat.dots,
    tuplet: beat.hasTuplet
      ? { num: beat.tupletNumerator, den: beat.tupletDenominator, starts: !group || group.beats[0] === beat }
      : null,
    beamToNext:
      beat.beamingMode === BeatBeamingMode.ForceMergeWithNext
        ? "merge"
        : beat.beamingMode === BeatBeamingMode.ForceSplitToNext
          ? "split"
          : null,
    rest: beat.isRest,
    grace: beat.graceType === GraceType.OnBeat ? "on" : beat.graceType === GraceType.None ? null : "before",
    notes: beat.notes.map((n) => noteOf(n, beat, clefOctave, ctx)),
    text: beat.text ? beat.text : null,
    chord: chord && chord.name && chord.showName ? chord.name : null,
    pickStroke: beat.pickStroke === PickStroke.Up ? "up" : beat.pickStroke === PickStroke.Down ? "down" : null,
    tremolo: beat.tremoloPicking && beat.tremoloPicking.marks > 0 ? beat.tremoloPicking.marks : null,
    fermata: beat.fermata
      ? beat.fermata.type === FermataType.Short
        ? "short"
        : beat.fermata.type === FermataType.Long
          ? "long"
          : "medium"
      : null,
    strike: beat.tap ? "tap" : beat.slap ? "slap" : beat.pop ? "pop" : null,
    brush:
      brush === BrushType.BrushUp || brush === BrushType.ArpeggioUp
        ? { direction: "up", arpeggio: brush === BrushType.ArpeggioUp }
        : brush === BrushType.BrushDown || brush === BrushType.ArpeggioDown
          ? { direction: "down", arpeggio: brush === BrushType.ArpeggioDown }
          : null,
    whammy: beat.hasWhammyBar
      ? { kind: whammyKinds[beat.whammyBarType] ?? "custom", points: points(beat.whammyBarPoints) }
      : null,
    vibrato: vibratoOf(beat.vibrato),
    dynamic: dynamicName && dynamicNames.has(dynamicName) ? dynamicName : "f",
    hairpin:
      beat.crescendo === CrescendoType.Crescendo
        ? "crescendo"
        : beat.crescendo === CrescendoType.Decrescendo
          ? "decrescendo"
          : null,
    ottava: ottavaNames[beat.ottava] ?? null,
    others: othersOf(beat, ctx.staff.tuning.length),
  };
}

export function restBeat(tick: number, start: number, value: number): TabBeat {
  return {
    tick,
    start,
    length: ticksPerWhole / value,
    duration: value,
    dots: 0,
    tuplet: null,
    beamToNext: null,
    rest: true,
    grace: null,
    notes: [],
    text: null,
    chord: null,
    pickStroke: null,
    tremolo: null,
    fermata: null,
    strike: null,
    brush: null,
    whammy: null,
    vibrato: null,
    dynamic: "f",
    hairpin: null,
    ottava: null,
    others: [],
  };
}

// The rests that fill an empty bar: from the first beat's value, halved until the rest fits what
// is left (no shorter than a 128th), then from a whole note again.
export function fillingRests(num: number, den: number, firstValue: number, barStart: number): TabBeat[] {
  const length = (num * 4 * 960) / den;
  if (!Number.isFinite(length) || length <= 0) return [];
  const out: TabBeat[] = [];
  let offset = 0;
  let value = Number.isFinite(firstValue) && firstValue > 0 ? firstValue : 1;
  while (offset < length) {
    while (ticksPerWhole / value > length - offset && value < 128) value *= 2;
    out.push(restBeat(barStart + offset, offset, value));
    offset += ticksPerWhole / value;
    value = 1;
  }
  return out;
}

const simileKinds: Record<number, SimileKind> = {
  [SimileMark.Simple]: "simple",
  [SimileMark.FirstOfDouble]: "firstOfDouble",
  [SimileMark.SecondOfDouble]: "secondOfDouble",
};

function barOf(bar: model.Bar, mb: TabMasterBar, ctx: StaffContext): TabBar {
  const clefOctave = octaveSign(bar.clefOttava);
  const voices: TabVoice[] = [];
  for (const voice of bar.voices) {
    if (voice.isEmpty) continue;
    const beats = voice.beats.filter((b) => !b.isEmpty).map((b) => beatOf(b, mb.start, clefOctave, ctx));
    if (beats.length > 0) voices.push({ index: voice.index, beats });
  }
  const first = bar.voices[0]?.beats[0];
  const empty = voices.length === 0 && first !== undefined;
  if (empty) {
    // durations longer than a whole note count down from -1 (a double whole is -2)
    const value = first.duration < 0 ? -1 / first.duration : first.duration;
    voices.push({ index: 0, beats: fillingRests(mb.timeSignature.num, mb.timeSignature.den, value, mb.start) });
  }
  return {
    index: bar.index,
    voices,
    empty,
    simileMark: simileKinds[bar.simileMark] ?? "none",
    clef: clefs[bar.clef] ?? "G2",
    clefOctave,
    key: clamp(bar.keySignature as number, -7, 7),
    minor: bar.keySignatureType === KeySignatureType.Minor,
  };
}

function staffOf(staff: model.Staff, masterBars: TabMasterBar[], moved: ReadonlyMap<Note, Moved>): TabStaff {
  const drums = staff.isPercussion ? staff.track.percussionArticulations.map(articulationNotehead) : null;
  const transposition = staff.isPercussion ? 0 : -staff.displayTranspositionPitch || 0;
  const ctx: StaffContext = { staff, transposition, drums, moved };
  const lines = Number.isFinite(staff.standardNotationLineCount) ? clamp(Math.round(staff.standardNotationLineCount), 1, 5) : 5;
  return { transposition, lines, bars: staff.bars.map((b) => barOf(b, masterBars[b.index]!, ctx)) };
}

function trackOf(track: model.Track, masterBars: TabMasterBar[], moved: ReadonlyMap<Note, Moved>): TabTrack {
  const staves = track.staves.map((s) => staffOf(s, masterBars, moved));
  const first = track.staves[0];
  const stringed = first !== undefined && first.isStringed && first.tuning.length > 0;
  return {
    index: track.index,
    name: track.name,
    strings: stringed ? [...first.tuning].reverse() : [],
    tuningName: stringed ? first.tuningName : "",
    capo: first?.capo ?? 0,
    percussion: first?.isPercussion ?? false,
    bars: staves[0]?.bars ?? [],
    staves,
  };
}

function styleOf(score: Score): TabStyle {
  const entries = stylesheetEntriesOf(score);
  if (entries.size === 0) return plainTabStyle;
  const flag = (name: string, fallback: boolean) => {
    const v = entries.get(name);
    return typeof v === "boolean" ? v : fallback;
  };
  const pick = <T>(name: string, names: T[], fallback: T): T => {
    const v = entries.get(name);
    return typeof v === "number" && Number.isInteger(v) && v >= 0 && v < names.length ? names[v]! : fallback;
  };
  const places: RhythmPlace[] = ["none", "below", "above"];
  const spans = (effect: string) => {
    const suffix = `${effect}ExtendSymbolLinesOnRest`.toLowerCase();
    for (const [name, v] of entries) if (typeof v === "boolean" && name.toLowerCase().endsWith(suffix)) return v;
    return true;
  };
  const d = defaultTabStyle;
  return {
    clefEveryLine: flag("Global/showClefAtEachSystemStart", d.clefEveryLine),
    flatBeams: flag("StandardNotation/forceHorizontalBeam", d.flatBeams),
    flatDrumBeams: flag("StandardNotation/forceHorizontalBeamForDrums", d.flatDrumBeams),
    barLinesThrough: flag("System/ExtendedBarLines", d.barLinesThrough),
    bendsOnStaff: flag("StandardNotation/drawBends", d.bendsOnStaff),
    dynamics: !flag("StandardNotation/hideDynamics", !d.dynamics),
    dottedTempo: true,
    stemsToFrets: flag("TablatureNotation/extendRhythmicInTablature", d.stemsToFrets),
    rhythm: [1, 2, 3, 4].map((v) =>
      pick(`TablatureNotation/tabRhythmPlacementVoice${v}`, places, d.rhythm[v - 1]),
    ) as TabStyle["rhythm"],
    multirests: flag("Global/allowMultirests", d.multirests),
    circles: flag("TablatureNotation/circleAroundHalfAndWhole", d.circles),
    barNumbers: pick("System/barIndexDrawType", ["all", "lineStart", "none"] as const, "all"),
    beamsOverRests: flag("TablatureNotation/ShowBeamsForRest", d.beamsOverRests),
    tupletBrackets: flag("Global/ShowTupletBracket", d.tupletBrackets),
    spansOverRests: {
      palmMute: spans("palmMute"),
      letRing: spans("letRing"),
      rasgueado: spans("rasgueado"),
      pickScrape: spans("pickScrape"),
    },
  };
}

export function toTabModel(score: Score, moved: ReadonlyMap<Note, Moved> = new Map()): TabModel {
  const masterBars = score.masterBars.map(masterBarOf);
  return {
    masterBars,
    tracks: score.tracks.map((t) => trackOf(t, masterBars, moved)),
    style: styleOf(score),
  };
}
