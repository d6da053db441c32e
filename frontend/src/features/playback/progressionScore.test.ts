import { describe, expect, it, vi } from "vitest";
import { chordEntryById } from "../../theory/chordCatalogue";
import type { ChordSpan } from "../../theory/progressions";
import { defaultTuning, tuningById } from "../../theory/tunings";
import { voicingsFor, type VoicingTuning } from "../../theory/voicings";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { progressionBarStart, progressionNotes, buildProgressionPiece, stringChannels } = await import("./progressionScore");

const chord = (id: string) => chordEntryById(id)!;
const span = (id: string, start: number, length: number, frets?: (number | null)[]): ChordSpan =>
  frets ? { start, length, chord: chord(id), frets } : { start, length, chord: chord(id) };
const standard = defaultTuning; // E2 A2 D3 G3 B3 E4; E5 is voiced 0 2 2 on the lowest three strings
const one = (s: ChordSpan, endTick = s.start + s.length) => ({ spans: [s], endTick });

describe("the notes of a progression", () => {
  it("arpeggiates up and down the sounding strings in eighths", () => {
    const notes = progressionNotes(one(span("E:5", 0, 3840)), standard, "arpeggio", 120);
    expect(notes.map((n) => n.string)).toEqual([0, 1, 2, 1, 0, 1, 2, 1]);
    expect(notes.map((n) => n.on)).toEqual([0, 480, 960, 1440, 1920, 2400, 2880, 3360]);
    // a note rings until its string plays again
    expect(notes.slice(0, 3).map((n) => n.end)).toEqual([1920, 1440, 2880]);
  });

  it("strums on every beat inside a span, spreading the strings 40 ticks apart at 100 bpm", () => {
    const notes = progressionNotes(one(span("E:5", 960, 3840)), standard, "beat", 100);
    expect(notes.filter((n) => n.string === 0).map((n) => n.on)).toEqual([960, 1920, 2880, 3840]);
    expect(notes.filter((n) => n.string === 1).map((n) => [n.on, n.end])).toEqual([
      [1000, 1960],
      [1960, 2920],
      [2920, 3880],
      [3880, 4800],
    ]);
    expect(notes.filter((n) => n.string === 2).map((n) => n.on)).toEqual([1040, 2000, 2960, 3920]);
  });

  it("strums once per chord with the bar pattern, each string held until the next strum reaches it", () => {
    const progression = { spans: [span("E:5", 0, 1920), span("A:5", 1920, 1920)], endTick: 3840 };
    const notes = progressionNotes(progression, standard, "bar", 120);
    // A5 sounds the strings 1 to 3: its strum passes string 1 at once and string 2 48 ticks in
    expect(notes.map((n) => [n.on, n.end, n.key])).toEqual([
      [0, 1920, 40],
      [48, 1920, 47],
      [96, 1968, 52],
      [1920, 3840, 45],
      [1968, 3840, 52],
      [2016, 3840, 57],
    ]);
  });

  // [string, on, end] of every note at 120 bpm (48 ticks from string to string); E5 sounds the
  // strings 0 to 2, A5 the strings 1 to 3
  it.each([
    [
      "the same chord again",
      "bar",
      [span("E:5", 0, 1920), span("E:5", 1920, 1920)],
      3840,
      [
        [0, 0, 1920],
        [1, 48, 1968],
        [2, 96, 2016],
        [0, 1920, 3840],
        [1, 1968, 3840],
        [2, 2016, 3840],
      ],
    ],
    [
      "a chord that leaves a gap before the next",
      "bar",
      [span("E:5", 0, 1920), span("E:5", 2880, 960)],
      3840,
      [
        [0, 0, 1920],
        [1, 48, 1920],
        [2, 96, 1920],
        [0, 2880, 3840],
        [1, 2928, 3840],
        [2, 2976, 3840],
      ],
    ],
    [
      "the last chord before silent bars",
      "bar",
      [span("E:5", 0, 1920)],
      7680,
      [
        [0, 0, 1920],
        [1, 48, 1920],
        [2, 96, 1920],
      ],
    ],
    [
      // the piece's end is where it loops: no note may outlast it
      "a last chord too short for its upper strings",
      "bar",
      [span("E:5", 0, 3810), span("E:5", 3810, 30)],
      3840,
      [
        [0, 0, 3810],
        [1, 48, 3840],
        [2, 96, 3840],
        [0, 3810, 3840],
      ],
    ],
    [
      "beats, the last of a chord into the next chord",
      "beat",
      [span("E:5", 0, 1920), span("A:5", 1920, 960)],
      2880,
      [
        [0, 0, 960],
        [1, 48, 1008],
        [2, 96, 1056],
        [0, 960, 1920],
        [1, 1008, 1920],
        [2, 1056, 1968],
        [1, 1920, 2880],
        [2, 1968, 2880],
        [3, 2016, 2880],
      ],
    ],
  ] as const)("strums %s", (_, pattern, spans, endTick, want) => {
    const notes = progressionNotes({ spans, endTick }, standard, pattern, 120);
    expect(notes.map((n) => [n.string, n.on, n.end])).toEqual(want);
  });

  it("plays the stored voicing when it is one of the chord's, else the first, and a chord without one not at all", () => {
    const [first, second] = voicingsFor(chord("E:major"), standard);
    const keys = (s: ChordSpan, tuning: VoicingTuning = standard) =>
      progressionNotes(one(s), tuning, "bar", 120).map((n) => n.key);
    const keysOf = (frets: readonly (number | null)[]) => frets.flatMap((f, i) => (f === null ? [] : [standard.strings[i]! + f]));
    expect(keys(span("E:major", 0, 1920, [...second!.frets]))).toEqual(keysOf(second!.frets));
    expect(keys(span("E:major", 0, 1920, [9, 9, 9, 9, 9, 9]))).toEqual(keysOf(first!.frets));
    expect(keys(span("E:major", 0, 1920))).toEqual(keysOf(first!.frets));
    expect(keys(span("C:thirteenth", 0, 1920), tuningById("bass-4-standard")!)).toEqual([]);
  });

  it("drops the strings a span ends before it reaches them", () => {
    // 30 ticks long at 120 bpm: the second string would start at 48
    const notes = progressionNotes(one(span("E:5", 0, 30)), standard, "bar", 120);
    expect(notes.map((n) => [n.string, n.on, n.end])).toEqual([[0, 0, 30]]);
  });
});

describe.each(["standardE", "guitar-7-standard", "guitar-8-standard"])("the engine piece on %s", (id) => {
  const tuning = tuningById(id)!;
  const soundingStrings = (frets: readonly (number | null)[]) => frets.flatMap((f, s) => (f === null ? [] : [s]));

  it("strums a one-bar chord on every beat at 120 bpm, each string held until the next strum reaches it", () => {
    const strings = soundingStrings(voicingsFor(chord("C:major"), tuning)[0]!.frets);
    const piece = buildProgressionPiece(one(span("C:major", 0, 3840)), tuning, "beat", 120);
    const ons = piece.events.filter((e) => e[1] === 144);
    const offs = piece.events.filter((e) => e[1] === 176);
    expect(ons).toHaveLength(4 * strings.length);
    for (let beat = 0; beat < 4; beat++)
      strings.forEach((s, k) => {
        const i = beat * strings.length + k;
        // 25 ms from string to string at 120 bpm is 48 ticks
        expect([ons[i]![0], ons[i]![2]]).toEqual([beat * 960 + 48 * k, s]);
        expect([offs[i]![0], offs[i]![2]]).toEqual([beat === 3 ? 3840 : (beat + 1) * 960 + 48 * k, s]);
      });
  });

  it("arpeggiates a four-string voicing up and down its strings", () => {
    const four = ["C:major7", "C:seventh", "C:minor7", "G:seventh", "D:seventh"]
      .flatMap((c) => voicingsFor(chord(c), tuning).map((v) => ({ c, frets: v.frets })))
      .find((v) => soundingStrings(v.frets).length === 4)!;
    const strings = soundingStrings(four.frets);
    const notes = progressionNotes(one(span(four.c, 0, 3840, [...four.frets])), tuning, "arpeggio", 120);
    expect(notes.map((n) => strings.indexOf(n.string) + 1)).toEqual([1, 2, 3, 4, 3, 2, 1, 2]);
    expect(notes.map((n) => n.on)).toEqual([0, 480, 960, 1440, 1920, 2400, 2880, 3360]);
  });
});

describe("the engine piece of a progression", () => {
  it.each([
    ["standardE", [0, 1, 2, 3, 4, 5]],
    ["guitar-7-standard", [0, 1, 2, 3, 4, 5, 6]],
    ["guitar-8-standard", [0, 1, 2, 3, 4, 5, 6, 7]],
    ["guitar-9-standard", [0, 1, 2, 3, 4, 5, 6, 7, 8]],
    // the tenth string steps over the percussion channel
    ["guitar-10-standard", [0, 1, 2, 3, 4, 5, 6, 7, 8, 10]],
  ])("on %s gives each string a channel of its own, with its program change", (id, channels) => {
    const tuning = tuningById(id)!;
    const count = channels.length;
    const piece = buildProgressionPiece(one(span("E:major", 0, 3840)), tuning, "bar", 120);
    expect(stringChannels(count)).toEqual(channels);
    expect(piece.events.filter((e) => e[1] === 192).map((e) => [e[0], e[2], e[3]])).toEqual(channels.map((c) => [0, c, 27]));
    const ons = piece.events.filter((e) => e[1] === 144);
    const frets = voicingsFor(chord("E:major"), tuning)[0]!.frets;
    // each note on the channel of the string it sounds on, ended by "all sound off" there
    expect(ons.map((e) => [e[2], e[3]])).toEqual(
      frets.flatMap((f, s) => (f === null ? [] : [[channels[s]!, tuning.strings[s]! + f]])),
    );
    const offs = piece.events.filter((e) => e[1] === 176);
    expect(offs.map((e) => [e[0], e[2], e[3]])).toEqual(ons.map((e) => [3840, e[2], 120]));
    expect(piece.passes).toEqual([0]);
    expect(piece.clicks).toEqual([
      [0, true],
      [960, false],
      [1920, false],
      [2880, false],
    ]);
    expect(piece.tempos).toEqual([[0, 120]]);
  });

  it("counts the clicks and bar passes over the whole progression, the silent bars too", () => {
    const piece = buildProgressionPiece({ spans: [span("E:5", 0, 3840)], endTick: 11520 }, standard, "bar", 90);
    expect(piece.endTick).toBe(11520);
    expect(piece.passes).toEqual([0, 3840, 7680]);
    expect(piece.clicks.filter(([, accent]) => accent).map(([t]) => t)).toEqual([0, 3840, 7680]);
    expect(piece.clicks).toHaveLength(12);
  });

  it("plays a pack sound as plucks on channel 0 routed to its slot", () => {
    const sound = { kind: "pack" as const, slot: 2, instrument: { pack: "p", instrument: "i" }, role: "electric", tone: null };
    const piece = buildProgressionPiece(one(span("E:5", 0, 1920)), standard, "bar", 120, sound);
    expect(piece.events).toEqual([]);
    expect(piece.sampled).toEqual([[0, 2]]);
    expect(piece.plucks.map((p) => [p.tick, p.endTick, p.channel, p.string, p.key, p.cue])).toEqual([
      [0, 1920, 0, 6, 40, "start"],
      [48, 1920, 0, 5, 47, "start"],
      [96, 1920, 0, 4, 52, "start"],
    ]);
  });

  it.each([
    [4000, 15360, 15360, 3840],
    [-10, 15360, 15360, 11520],
    [15360 + 100, 15360, 15360, 0],
    [8000, 15360, 7680, 0],
  ])("the bar start of %i in a piece of %i before %i is %i", (position, length, limit, start) => {
    expect(progressionBarStart(position, length, limit)).toBe(start);
  });
});
