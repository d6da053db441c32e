import { describe, expect, it } from "vitest";
import { scoreFromTex } from "../../score/fixtures";
import { assignChannels, barClicks, naturalHarmonicInterval, velocityForDynamic } from "./performance";
import { buildPerformance } from "./midi";
import { buildEnginePiece, tabCountIn, trimOverlaps } from "./engineScore";
import { msToTick } from "./transport";
import { toTabModel } from "../../score/tabModel";

const tracks = (melodic: number, drums = 0) => [
  ...Array.from({ length: melodic }, (_, i) => ({ index: i, percussion: false })),
  ...Array.from({ length: drums }, (_, i) => ({ index: melodic + i, percussion: true })),
];

describe("channel assignment", () => {
  it("gives two channels to each of 29 melodic tracks and one to each of 30, never channel 63", () => {
    const two = assignChannels(tracks(29));
    expect(two.get(0)).toEqual([0, 1]);
    expect(two.get(4)).toEqual([8, 10]); // 9 is a percussion channel
    expect(two.get(28)).toEqual([60, 61]); // 58 of the 59 melodic channels
    const one = assignChannels(tracks(30));
    expect(one.get(0)).toEqual([0, 0]);
    expect(one.get(29)).toEqual([31, 31]);
    const crowded = assignChannels(tracks(61));
    expect(crowded.get(60)).toEqual([62, 62]);
    expect([...crowded.values()].flat()).not.toContain(63);
  });

  it("puts percussion tracks on 9, 25, 41 and 57, the fifth sharing 57", () => {
    const map = assignChannels(tracks(1, 5));
    expect([1, 2, 3, 4, 5].map((t) => map.get(t))).toEqual([
      [9, 9],
      [25, 25],
      [41, 41],
      [57, 57],
      [57, 57],
    ]);
  });
});

describe("clicks", () => {
  const bar = (num: number, den: number, pickup = false) => ({ timeSignature: { num, den }, pickup });
  it.each([
    [
      "6/8",
      bar(6, 8),
      { bar: 0, start: 0, end: 2880 },
      [
        [0, true],
        [1440, false],
      ],
    ],
    [
      "3/8",
      bar(3, 8),
      { bar: 0, start: 0, end: 1440 },
      [
        [0, true],
        [480, false],
        [960, false],
      ],
    ],
    ["7/8", bar(7, 8), { bar: 0, start: 0, end: 3360 }, [0, 480, 960, 1440, 1920, 2400, 2880].map((t, i) => [t, i === 0])],
    ["a one-beat pickup in 4/4", bar(4, 4, true), { bar: 0, start: 0, end: 960 }, [[0, false]]],
    [
      "a full pickup bar",
      bar(2, 4, true),
      { bar: 0, start: 0, end: 1920 },
      [
        [0, true],
        [960, false],
      ],
    ],
  ])("%s", (_, b, pass, want) => {
    expect(barClicks([pass], [b])).toEqual(want);
  });
});

describe("buildPerformance", () => {
  const tex = `\\title "Two" .
\\track "Lead" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
\\ro 0.6.4 0.6.4 0.6.4 0.6.4 | \\rc 2 3.5.2 3.5.2 |
\\track "Lead Vox" \\staff {score} .
c4.4 c4.4 c4.4 c4.4 | c4.2 c4.2 |
\\track "Kit" \\instrument percussion \\staff {score} \\articulation defaults .
(KickHit).4 (SnareHit).4 r.2 | r.1 |`;
  const score = scoreFromTex(tex);

  it("unrolls repeats into passes, keeps only audible tracks on our channels, and starts its tempos at 0", () => {
    const p = buildPerformance(score, new Set([0, 2]));
    expect(p.passes).toEqual([
      { bar: 0, start: 0, end: 3840 },
      { bar: 1, start: 3840, end: 7680 },
      { bar: 0, start: 7680, end: 11520 },
      { bar: 1, start: 11520, end: 15360 },
    ]);
    expect(p.channels).toEqual(
      new Map([
        [0, [0, 1]],
        [2, [9, 9]],
      ]),
    );
    expect(new Set(p.notes.map((n) => n.track))).toEqual(new Set([0, 2]));
    expect(p.notes.filter((n) => n.track === 0).map((n) => [n.start, n.key, n.channel])).toEqual(
      [0, 960, 1920, 2880, 3840, 5760, 7680, 8640, 9600, 10560, 11520, 13440].map((t, i) => [t, i % 6 < 4 ? 40 : 48, 0]),
    );
    expect(p.notes.filter((n) => n.track === 2).every((n) => n.channel === 9)).toBe(true);
    expect(p.tempos[0]![0]).toBe(0);
    expect(p.clicks.filter(([, first]) => first).map(([t]) => t)).toEqual([0, 3840, 7680, 11520]);
    expect(p.endTick).toBe(15360);
  });

  it("builds an engine piece with note-offs for melodic notes only, and routes a sampled drum kit without plucks", () => {
    const p = buildPerformance(score, new Set([0, 2]));
    const model = toTabModel(score);
    const plain = buildEnginePiece(p);
    expect(plain.piece.sampled).toEqual([]);
    expect(plain.piece.plucks).toEqual([]);
    const offs = plain.piece.events.filter((e) => e[1] === 128);
    expect(offs.every((e) => e[2] === 0)).toBe(true);
    const withKit = buildEnginePiece(p, { model, slots: new Map([[2, 4]]), programs: new Map() });
    expect(withKit.piece.sampled).toEqual([[9, 4]]);
    expect(withKit.piece.plucks).toEqual([]);
    expect(withKit.piece.events.filter((e) => e[1] === 144 && e[2] === 9).length).toBe(
      plain.piece.events.filter((e) => e[1] === 144 && e[2] === 9).length,
    );
  });

  it("leaves a sampled guitar's notes and bends out, keeps its controllers and programs, and reuses its plucks", () => {
    const p = buildPerformance(score, new Set([0, 2]));
    const model = toTabModel(score);
    const sounds = { model, slots: new Map([[0, 1]]), programs: new Map([[2, 30]]) };
    const built = buildEnginePiece(p, sounds);
    expect(built.piece.events.some((e) => (e[1] === 144 || e[1] === 224) && (e[2] === 0 || e[2] === 1))).toBe(false);
    expect(built.piece.events.some((e) => e[1] === 176 && e[2] === 0)).toBe(true);
    expect(new Set(built.piece.events.filter((e) => e[1] === 192 && e[2] === 9).map((e) => e[3]))).toEqual(new Set([30]));
    expect(built.piece.sampled).toEqual([
      [0, 1],
      [1, 1],
    ]);
    expect(built.piece.plucks.map((pl) => pl.tick)).toEqual([
      0, 960, 1920, 2880, 3840, 5760, 7680, 8640, 9600, 10560, 11520, 13440,
    ]);
    expect(built.piece.plucks.every((pl) => pl.channel === 0)).toBe(true);
    const first = p.plucks.get(0);
    buildEnginePiece(p, sounds);
    expect(p.plucks.get(0)).toBe(first);
  });
});

describe("the overlap trim", () => {
  const note = (start: number, end: number, key = 40, channel = 0) => ({ track: 0, channel, key, velocity: 90, start, end });
  it.each([
    [
      "an overlapped note ends where the next starts",
      [note(0, 960), note(480, 1440)],
      [
        [0, 480],
        [480, 1440],
      ],
    ],
    ["a note cut to nothing by one that starts with it is dropped", [note(0, 960), note(0, 480)], [[0, 480]]],
    [
      "touching notes stay",
      [note(0, 480), note(480, 960)],
      [
        [0, 480],
        [480, 960],
      ],
    ],
    [
      "other keys and channels are left alone",
      [note(0, 960), note(480, 960, 41), note(480, 960, 40, 1)],
      [
        [0, 960],
        [480, 960],
        [480, 960],
      ],
    ],
  ])("%s", (_, notes, want) => {
    expect(trimOverlaps(notes).map((n) => [n.start, n.end])).toEqual(want);
  });
});

describe("timing of a built piece", () => {
  const bars = (num: number, den: number) => [{ index: 0, start: 0, timeSignature: { num, den }, pickup: false }] as never;
  it.each([
    [0, 4, 4, 100, { beatMs: 500, leadMs: 500 }],
    [240, 4, 4, 100, { beatMs: 500, leadMs: 125 }],
    [0, 4, 4, 50, { beatMs: 1000, leadMs: 1000 }],
    [0, 6, 8, 100, { beatMs: 750, leadMs: 750 }],
  ])("count-in at tick %i of a %i/%i bar at speed %i", (tick, num, den, speed, want) => {
    expect(tabCountIn(tick, [{ bar: 0, start: 0, end: 3840 }], bars(num, den), [[0, 120]], 960, speed)).toEqual({
      beats: 4,
      ...want,
    });
  });

  it("turns ms into ticks across a tempo change", () => {
    expect(
      msToTick(
        2000,
        [
          [0, 120],
          [3840, 60],
        ],
        960,
      ),
    ).toBe(3840);
    expect(
      msToTick(
        3000,
        [
          [0, 120],
          [3840, 60],
        ],
        960,
      ),
    ).toBe(4800);
  });
});

describe("velocities and harmonics", () => {
  it.each([
    ["n", 0, 1],
    ["ppp", 0, 15],
    ["mf", 0, 79],
    ["fff", 0, 127],
    ["ppp", -1, 1],
    ["ff", 2, 127],
    ["unknown", 0, 95],
  ])("%s with shift %i gives %i", (dynamic, shift, want) => {
    expect(velocityForDynamic(dynamic, shift)).toBe(want);
  });

  it("looks up the natural harmonic's interval by its position", () => {
    expect([2, 3, 5, 7, 12, 12.5, 24, 25].map(naturalHarmonicInterval)).toEqual([0, 0, 24, 19, 12, 0, 24, 0]);
  });
});

describe("a performance within a budget", () => {
  // two bars repeated twice: 4 passes, 8 beats, 4 notes and a tempo among the events
  const score = () => scoreFromTex(`\\ro 1.1.2 2.1.2 | \\rc 2 3.1.2 4.1.2`);
  const roomy = { passes: 100, beats: 100, events: 100 };

  it("is the same performance when it fits", () => {
    expect(buildPerformance(score(), new Set([0]), roomy)).toEqual(buildPerformance(score(), new Set([0])));
  });

  it.each([
    ["bars", { passes: 3 }, /more than 3 bars/],
    ["beats", { beats: 7 }, /more than 7 beats/],
    ["events", { events: 5 }, /more than 5 events/],
  ])("is refused past its %s", (_, limit, reason) => {
    expect(() => buildPerformance(score(), new Set([0]), { ...roomy, ...limit })).toThrow(reason);
  });
});
