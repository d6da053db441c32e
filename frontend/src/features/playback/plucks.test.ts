import { describe, expect, it } from "vitest";
import { model } from "@coderline/alphatab";
import { buildPlucks, capCurve, strumOffsets, technique } from "./plucks";
import { buildPerformance } from "./midi";
import { scoreFromTex } from "../../score/fixtures";
import { restBeat, toTabModel, type TabBeat, type TabMasterBar, type TabNote, type TabTrack } from "../../score/tabModel";

const standard = [40, 45, 50, 55, 59, 64];

function n(string: number, fret: number, more: Partial<TabNote> = {}): TabNote {
  return {
    string,
    fret,
    pitch: standard[string]! + fret,
    spelling: null,
    drum: null,
    tieFrom: false,
    tieTo: false,
    bend: null,
    slideIn: null,
    slideOut: null,
    legato: null,
    legatoFrom: false,
    slideFrom: null,
    vibrato: null,
    trill: null,
    harmonic: null,
    dead: false,
    ghost: false,
    palmMute: false,
    letRing: false,
    accent: null,
    staccato: false,
    moved: null,
    ...more,
  };
}

function b(tick: number, length: number, notes: TabNote[], more: Partial<TabBeat> = {}): TabBeat {
  return { ...restBeat(tick, tick % 3840, 3840 / length), length, rest: notes.length === 0, notes, ...more };
}

function bar(index: number, more: Partial<TabMasterBar> = {}): TabMasterBar {
  return {
    index,
    start: index * 3840,
    timeSignature: { num: 4, den: 4 },
    beaming: null,
    repeatStart: false,
    repeatCount: 0,
    endings: [],
    section: null,
    tempos: [],
    doubleBar: false,
    freeTime: false,
    pickup: false,
    tripletFeel: null,
    directions: [],
    ...more,
  };
}

// A one-staff, one-voice track whose bars hold the given beats (ticks absolute).
function track(bars: TabBeat[][]): TabTrack {
  const tabBars = bars.map((beats, index) => ({
    index,
    voices: [{ index: 0, beats }],
    simileMark: "none" as const,
    clef: "G2" as const,
    clefOctave: 0,
    key: 0,
    minor: false,
  }));
  return {
    index: 0,
    name: "Guitar",
    strings: standard,
    tuningName: "",
    capo: 0,
    percussion: false,
    bars: tabBars,
    staves: [{ transposition: 0, lines: 6, bars: tabBars }],
  };
}

function play(bars: TabBeat[][], masterBars = bars.map((_, i) => bar(i))) {
  const passes = masterBars.map((m) => ({ bar: m.index, start: m.start, end: m.start + 3840 }));
  return buildPlucks(track(bars), masterBars, passes, 3);
}

const rest = (tick: number, length: number) => b(tick, length, []);

describe("strums", () => {
  it("never strums a single note, spreads a two-note chord over 20 ticks, and a six-string chord by its brush", () => {
    expect(play([[b(0, 960, [n(0, 0)]), rest(960, 2880)]])[0]!.tick).toBe(0);
    expect(play([[b(0, 960, [n(0, 0), n(1, 2)]), rest(960, 2880)]]).map((p) => p.tick)).toEqual([0, 20]);
    const chord = [0, 1, 2, 3, 4, 5].map((s) => n(s, 0));
    const eighth = b(0, 480, chord);
    expect([...strumOffsets(eighth, chord, 480, 0).values()]).toEqual([0, 7, 13, 20, 27, 33]);
    const brushed = b(0, 480, chord, { brush: { direction: "down", arpeggio: false } });
    expect([...strumOffsets(brushed, chord, 480, 0).values()]).toEqual([0, 40, 80, 120, 160, 200]);
    const up = [...strumOffsets(eighth, chord, 480, 1).entries()].sort((x, y) => x[1] - y[1]).map(([note]) => note.string);
    expect(up).toEqual([5, 4, 3, 2, 1, 0]);
  });

  it("alternates the stroke of unmarked eighths within each quarter", () => {
    const eighths = [0, 480, 960, 1440].map((t) => b(t, 480, [n(0, 0)]));
    expect(play([[...eighths, rest(1920, 1920)]]).map((p) => p.stroke)).toEqual([0, 1, 0, 1]);
  });
});

describe("swing", () => {
  it("plays four straight eighths on a beat as 640 + 320 twice, and leaves an eighth before two sixteenths straight", () => {
    const swung = [bar(0, { tripletFeel: "triplet8th" })];
    const eighths = [0, 480, 960, 1440].map((t) => b(t, 480, [n(0, 0)]));
    const plucks = play([[...eighths, rest(1920, 1920)]], swung);
    expect(plucks.map((p) => [p.tick, p.endTick - p.tick])).toEqual([
      [0, 640],
      [640, 320],
      [960, 640],
      [1600, 320],
    ]);
    const mixed = [b(0, 480, [n(0, 0)]), b(480, 240, [n(0, 1)]), b(720, 240, [n(0, 2)]), rest(960, 2880)];
    expect(play([mixed], swung).map((p) => p.tick)).toEqual([0, 480, 720]);
  });
});

describe("legato, ties and lengths", () => {
  it.each([
    [5, 7, technique.hammerOn, 0.8],
    [7, 5, technique.pullOff, 0.7],
    [5, 5, technique.hammerOn, 0.8],
  ])("a legato from fret %i to %i sounds after the attack", (from, to, tech, gain) => {
    const plucks = play([[b(0, 960, [n(0, from)]), b(960, 960, [n(0, to, { legatoFrom: true })]), rest(1920, 1920)]]);
    expect(plucks[1]).toMatchObject({ cue: "afterAttack", technique: tech, gain });
  });

  it("rings a let-ring note on to 3840 ticks until the next note on its string cuts it", () => {
    const alone = play([
      [b(0, 960, [n(2, 3, { letRing: true })]), b(960, 960, [n(0, 0)]), b(1920, 1920, [n(1, 0)])],
      [rest(3840, 3840)],
    ]);
    expect(alone.find((p) => p.string === 4)!.endTick).toBe(3840);
    const cut = play([[b(0, 960, [n(2, 3, { letRing: true })]), b(960, 960, [n(2, 5)]), rest(1920, 1920)]]);
    expect(cut[0]!.endTick).toBe(960);
  });

  it("holds a tied note over its chain, halves a staccato, and plays a dead slap on every string", () => {
    const tied = play([[b(0, 960, [n(0, 3, { tieTo: true })]), b(960, 960, [n(0, 3, { tieFrom: true })]), rest(1920, 1920)]]);
    expect(tied.map((p) => [p.tick, p.endTick])).toEqual([[0, 1920]]);
    expect(play([[b(0, 960, [n(0, 0, { staccato: true })]), rest(960, 2880)]])[0]!.endTick).toBe(480);
    const slap = play([[b(0, 960, [], { rest: false, others: [{ kind: "deadSlap", text: "" }] }), rest(960, 2880)]]);
    expect(slap.map((p) => [p.string, p.technique, p.endTick - p.tick])).toEqual(
      [1, 2, 3, 4, 5, 6].map((s) => [s, technique.dead, 60]),
    );
  });

  it("slides in from below in three steps clamped at tick 0", () => {
    const plucks = play([[rest(0, 50), b(50, 910, [n(0, 5, { slideIn: "fromBelow" })]), rest(960, 2880)]]);
    const steps = plucks.filter((p) => p.cue === "slideStep");
    expect(steps.map((p) => [p.tick, p.key])).toEqual([
      [0, 42],
      [0, 43],
      [18, 44],
    ]);
  });
});

describe("curves", () => {
  it("adds a beat's whammy bar to the note's bend and keeps at most 32 points", () => {
    const bend = {
      kind: "bend" as const,
      points: [
        { offset: 0, value: 0 },
        { offset: 60, value: 4 },
      ],
    };
    const whammy = { kind: "dive" as const, points: [{ offset: 30, value: -2 }] };
    const plucks = play([[b(0, 960, [n(0, 5, { bend })], { whammy }), rest(960, 2880)]]);
    expect(plucks[0]!.curve).toEqual([
      [0, -100],
      [480, 0],
      [960, 100],
    ]);
    const long = Array.from({ length: 100 }, (_, i) => [i, i] as [number, number]);
    const capped = capCurve(long);
    expect(capped).toHaveLength(32);
    expect([capped[0], capped[31]]).toEqual([
      [0, 0],
      [99, 99],
    ]);
  });
});

// What the General-MIDI path plays of a track against what its plucks play: every note of the one
// must have a pluck of the same key, starting within a strum's spread and ending with it.
function heard(tex: string) {
  const score = scoreFromTex(tex);
  const performance = buildPerformance(score, new Set([0]));
  const tab = toTabModel(score);
  const simile = ["none", "simple", "firstOfDouble", "secondOfDouble"] as const;
  tab.tracks[0]!.staves.forEach((staff, s) =>
    staff.bars.forEach((bar, i) => {
      bar.simileMark ??= simile[score.tracks[0]!.staves[s]!.bars[i]!.simileMark as model.SimileMark]!;
    }),
  );
  // as the tab worker hands the performance to the page
  const marks = structuredClone(performance.marks);
  const plucks = buildPlucks(tab.tracks[0]!, tab.masterBars, performance.passes, 0, marks?.get(0));
  return { notes: performance.notes, plucks };
}

describe("plucks and the General-MIDI performance sound the same notes", () => {
  it.each([
    ["single notes and a rest", ". :4 5.2 7.2 r 3.3"],
    ["a chord", ". :4 (0.1 2.2 2.3) r :2 (3.1 3.2)"],
    ["a slashed chord and note", ". :4 (0.1 2.2){slashed} (0.1 2.2){slashed} 3.3{slashed} r"],
    ["a tie over the bar line", ". :2 r 5.2{-} | :4 5.2{-} 5.2 r r"],
    ["a hammer-on and a pull-off", ". :4 5.3{h} 7.3{h} 5.3 r"],
    ["a dead slap", ". :4 r{ds} r r r"],
    ["a rasgueado ii", ". :4 (0.1 2.2 2.3){rasg ii} r r r"],
    ["a rasgueado amii", ". :4 (0.1 2.2 2.3 2.4 0.5 0.6){rasg amii} (0.1 2.2){rasg peami} :2 (0.1 2.2 2.3){rasg ppp}"],
    ["rasgueado triplets and anapaests", ". :4 (0.1 2.2){rasg miitriplet} (0.1 2.2){rasg pmpanapaest} (0.1 2.2){rasg eami} r"],
    ["trills at the speeds the file sets", ". :2 5.2{tr 7 16} 5.2{tr 7 32} | :1 5.3{tr 7 64}"],
    ["turns and mordents", ". :4 5.2{turn} 5.2{iturn} 5.2{umordent} 5.2{lmordent}"],
    ["ornaments on short notes", ". :8 6.3{turn} 6.3{lmordent} :4 r :2 r"],
    ["a bar repeated by a simile mark", ". :4 5.2 7.2 r r | \\simile simple r | :2 3.3 3.4"],
    [
      "two bars repeated by the two-bar simile mark",
      ". :4 1.1 2.1 3.1 4.1 | :4 5.1 r r r | \\simile firstOfDouble r | \\simile secondOfDouble r",
    ],
  ])("%s", (_, tex) => {
    const { notes, plucks } = heard(tex);
    const left = plucks.filter((p) => p.cue !== "slideStep");
    const unmatched = notes.filter((note) => {
      const i = left.findIndex(
        (p) => p.key === note.key && Math.abs(p.tick - note.start) <= 40 && Math.abs(p.endTick - note.end) <= 1,
      );
      if (i < 0) return true;
      left.splice(i, 1);
      return false;
    });
    expect(unmatched).toEqual([]);
    expect(left).toEqual([]);
  });

  it("sounds a simile bar as the bar it repeats, on the General-MIDI path and in the plucks", () => {
    const { notes, plucks } = heard(". :4 5.2 7.2 r r | \\simile simple r | :1 3.3");
    const inBar2 = (ticks: number[]) => ticks.filter((t) => t >= 3840 && t < 7680);
    expect(inBar2(notes.map((n) => n.start))).toEqual([3840, 4800]);
    expect(inBar2(plucks.map((p) => p.tick))).toEqual([3840, 4800]);
  });

  it("plays a turn as quick legato steps before the note, quieter than it is written", () => {
    const { plucks } = heard(". :4 5.2{turn} r r r");
    expect(plucks.map((p) => [p.tick, p.endTick, p.key, p.cue, p.technique])).toEqual([
      [0, 80, 65, "start", technique.sustain],
      [80, 160, 64, "afterAttack", technique.pullOff],
      [160, 240, 63, "afterAttack", technique.pullOff],
      [240, 960, 64, "afterAttack", technique.hammerOn],
    ]);
    expect(plucks[0]!.velocity).toBe(79);
  });
});
