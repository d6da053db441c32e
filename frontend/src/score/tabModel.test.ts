import { describe, expect, it } from "vitest";
import { gp7File, gpxFile, legacyFile, scoreFromTex } from "./fixtures";
import { importScoreWith } from "./guitarPro";
import { defaultTabStyle, fillingRests, plainTabStyle, romanFret, toTabModel } from "./tabModel";

const tex = `\\title "Model" .
\\track "Lead" \\staff {score tabs} \\tuning (E4 B3 G3 D3 A2 E2) \\capo 2 .
\\ts (3 4) 0.6{b (0 4)}.4 2.5{h}.4 4.5.4 | 5.3{v}.2 7.3.4 {barre 14} | r.4 r.2 | (0.1 0.2).4 {ch "Am"} r.2 |
\\track "Bass" \\staff {tabs} \\tuning (G2 D2 A1 E1) .
3.4.2 r.4 | r.4 r.2 | r.4 r.2 | r.4 r.2 |
\\track "Kit" \\instrument percussion \\staff {score} \\articulation defaults .
(KickHit).4 (SnareHit).4 r.4 | r.4 r.2 | r.4 r.2 | r.4 r.2`;

function read(bytes: Uint8Array) {
  return importScoreWith(bytes, "utf-8").score;
}

describe("toTabModel", () => {
  it("describes every track of a multi-track file with its tunings, staves and notes", () => {
    const score = read(gp7File(scoreFromTex(tex)));
    const model = toTabModel(score);
    expect(model.tracks.map((t) => [t.index, t.name, t.strings, t.capo, t.percussion])).toEqual([
      [0, "Lead", [40, 45, 50, 55, 59, 64], 2, false],
      [1, "Bass", [28, 33, 38, 43], 0, false],
      [2, "Kit", [], 0, true],
    ]);
    expect(model.tracks[2]!.tuningName).toBe("");
    const lead = model.tracks[0]!;
    expect(lead.bars).toBe(lead.staves[0]!.bars);
    expect(lead.staves[0]!.transposition).toBe(12);
    expect(lead.staves[0]!.lines).toBe(5);
    expect(model.masterBars.slice(0, 2).map((b) => [b.index, b.start, b.timeSignature])).toEqual([
      [0, 0, { num: 3, den: 4 }],
      [1, 2880, { num: 3, den: 4 }],
    ]);

    const [bend, hammer, after] = lead.bars[0]!.voices[0]!.beats;
    expect(bend!.notes[0]).toMatchObject({ string: 0, fret: 0, pitch: 54, tieFrom: false, legato: null, drum: null });
    expect(bend!.notes[0]!.bend).toEqual({ kind: "bend", points: expect.arrayContaining([{ offset: 0, value: 0 }]) });
    expect(hammer!.notes[0]).toMatchObject({ string: 1, fret: 2, legato: "hammer" });
    expect(after!.notes[0]).toMatchObject({ fret: 4, legatoFrom: true });
    expect([bend!.tick, hammer!.tick, after!.tick, bend!.duration, bend!.dynamic]).toEqual([0, 960, 1920, 4, "f"]);

    const [vibrato, barre] = lead.bars[1]!.voices[0]!.beats;
    expect(vibrato!.notes[0]!.vibrato).toBe("slight");
    expect(vibrato!.tick).toBe(2880);
    expect(barre!.others).toEqual([{ kind: "barre", text: "B XIV" }]);
    expect(lead.bars[3]!.voices[0]!.beats[0]!.chord).toBe("Am");
    expect(lead.bars[2]!.voices[0]!.beats[0]).toMatchObject({ rest: true, notes: [], duration: 4, dots: 0 });

    const kit = model.tracks[2]!;
    const [kick, snare] = kit.bars[0]!.voices[0]!.beats.map((b) => b.notes[0]!);
    expect(kick).toMatchObject({ string: -2, fret: -1 });
    expect(kick!.drum).toEqual({
      line: 8,
      heads: { black: "noteheadBlack", half: "noteheadHalf", whole: "noteheadWhole" },
      technique: null,
    });
    expect(snare!.drum!.line).toBe(3);
    expect(kit.staves[0]!.transposition).toBe(0);
  });

  it("keeps the marks of the notes a retune moved", () => {
    const score = read(gp7File(scoreFromTex(tex)));
    const notes = score.tracks[0]!.staves[0]!.bars[0]!.voices[0]!.beats.map((b) => b.notes[0]!);
    const model = toTabModel(
      score,
      new Map([
        [notes[0]!, "up"],
        [notes[2]!, "down"],
      ]),
    );
    expect(model.tracks[0]!.bars[0]!.voices[0]!.beats.map((b) => b.notes[0]!.moved)).toEqual(["up", null, "down"]);
  });

  it("takes the display style from the file's stylesheet, and the plain style without one", () => {
    const score = scoreFromTex(tex);
    const entries: [string, boolean | number][] = [
      ["Global/showClefAtEachSystemStart", false],
      ["StandardNotation/hideDynamics", true],
      ["TablatureNotation/tabRhythmPlacementVoice1", 2],
      ["TablatureNotation/tabRhythmPlacementVoice2", 7],
      ["System/barIndexDrawType", 1],
      ["Global/allowMultirests", 1],
      ["TablatureNotation/PalmMuteExtendSymbolLinesOnRest", false],
      ["Other/palmMuteExtendSymbolLinesOnRest", true],
    ];
    const expected = {
      ...defaultTabStyle,
      clefEveryLine: false,
      dynamics: false,
      rhythm: ["above", "below", "above", "above"],
      barNumbers: "lineStart",
      spansOverRests: { palmMute: false, letRing: true, rasgueado: true, pickScrape: true },
    };
    expect(toTabModel(read(gp7File(score, entries))).style).toEqual(expected);
    expect(toTabModel(read(gpxFile(score, entries, true))).style).toEqual(expected);
    expect(toTabModel(read(gpxFile(score, entries, false))).style).toEqual(expected);
    const gp5 = legacyFile({
      version: 5,
      title: "T",
      artist: "",
      tempo: 90,
      tracks: [{ name: "G", strings: [40, 45, 50, 55, 59, 64] }],
      bars: [{ beats: [[{ duration: 1, notes: [] }]] }],
    });
    expect(toTabModel(importScoreWith(gp5, "windows-1252").score).style).toEqual(plainTabStyle);
    expect(plainTabStyle).toMatchObject({ multirests: true, dynamics: true, dottedTempo: false });
  });

  it("reads the simile marks of the bars", () => {
    const score = read(
      gp7File(
        scoreFromTex(
          `3.3.4 5.3 7.3 5.3 | \\simile simple r.1 | 0.1.2 2.1 | 3.1.2 5.1 | \\simile firstOfDouble r.1 | \\simile secondOfDouble r.1 | \\simile none 1.1.1`,
        ),
      ),
    );
    expect(toTabModel(score).tracks[0]!.bars.map((b) => b.simileMark)).toEqual([
      "none",
      "simple",
      "none",
      "none",
      "firstOfDouble",
      "secondOfDouble",
      "none",
    ]);
  });
});

describe("model helpers", () => {
  // rests as [offset, value]
  it.each([
    ["4/4 from a whole", 4, 4, 1, [[0, 1]]],
    [
      "3/4 from a whole",
      3,
      4,
      1,
      [
        [0, 2],
        [1920, 4],
      ],
    ],
    ["2/2 from a whole", 2, 2, 1, [[0, 1]]],
    [
      "6/8 from a whole",
      6,
      8,
      1,
      [
        [0, 2],
        [1920, 4],
      ],
    ],
    [
      "5/8 from a quarter",
      5,
      8,
      4,
      [
        [0, 4],
        [960, 4],
        [1920, 8],
      ],
    ],
    [
      "4/4 from a quarter",
      4,
      4,
      4,
      [
        [0, 4],
        [960, 2],
        [2880, 4],
      ],
    ],
    ["4/4 from a double whole", 4, 4, 0.5, [[0, 1]]],
    [
      "7/16 from a whole",
      7,
      16,
      1,
      [
        [0, 4],
        [960, 8],
        [1440, 16],
      ],
    ],
    ["1/128 from a whole", 1, 128, 1, [[0, 128]]],
    ["0/4", 0, 4, 1, []],
    ["4/0", 4, 0, 1, []],
  ])("fills an empty %s bar", (_, num, den, first, rests) => {
    const filled = fillingRests(num, den, first, 1000);
    expect(filled.map((r) => [r.start, r.duration])).toEqual(rests);
    for (const r of filled) expect([r.tick, r.length, r.rest]).toEqual([1000 + r.start, 3840 / r.duration, true]);
  });

  it("fills an empty bar of a file from its first beat's value, and marks it empty", () => {
    const gp5 = legacyFile({
      version: 5,
      title: "T",
      artist: "",
      tempo: 90,
      tracks: [{ name: "G", strings: [40, 45, 50, 55, 59, 64] }],
      bars: [
        { num: 3, den: 4, beats: [[{ duration: 4, notes: [{ string: 0, fret: 3 }] }]] },
        { num: 3, den: 4, beats: [[{ duration: 4, notes: [], empty: true }]] },
        { num: 3, den: 4, beats: [[{ duration: 1, notes: [], empty: true }]] },
      ],
    });
    const bars = toTabModel(importScoreWith(gp5, "windows-1252").score).tracks[0]!.bars;
    const rests = (i: number) => bars[i]!.voices.flatMap((v) => v.beats.map((b) => [b.tick, b.duration]));
    expect(rests(1)).toEqual([
      [2880, 4],
      [3840, 2],
    ]);
    expect(rests(2)).toEqual([
      [5760, 2],
      [7680, 4],
    ]);
    expect(bars.map((b) => b.empty)).toEqual([false, true, true]);
    // a rest the file writes is its own, not a filled bar
    const gp7 = toTabModel(read(gp7File(scoreFromTex(`3.6.4 r.4 r.2 | r.1`)))).tracks[0]!.bars[1]!;
    expect([gp7.empty, gp7.voices[0]!.beats.map((b) => [b.tick, b.length, b.duration])]).toEqual([false, [[3840, 3840, 1]]]);
  });

  it("writes barre frets in Roman numerals", () => {
    const cases: [number, string][] = [
      [1, "I"],
      [4, "IV"],
      [9, "IX"],
      [12, "XII"],
      [13, "XIII"],
      [14, "XIV"],
      [20, "XX"],
      [24, "XXIV"],
    ];
    for (const [fret, text] of cases) expect(romanFret(fret), String(fret)).toBe(text);
  });
});
