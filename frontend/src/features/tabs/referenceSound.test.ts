import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const r = await import("./referenceSound");
const { progressionNotes, progressionPiece, stringChannels } = await import("./progressionScore");
const { queryClient } = await import("../../bridge/query");
const { packsKey } = await import("../playback/packs");

const standard = [40, 45, 50, 55, 59, 64];
const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

beforeEach(() => resetBackend());

describe("the reference sound", () => {
  it.each([
    [null, "file"],
    ["not json", "file"],
    ["[1]", "file"],
    ['{"sound":"acoustic"}', "file"],
    ['{"program":128}', "file"],
    ['{"program":2.5}', "file"],
    ['{"program":0}', { program: 0 }],
    ['{"sound":"crunch","program":3}', { sound: "crunch" }],
  ])("reads the stored %s as %j", (text, want) => {
    expect(r.readReferenceChoice(text)).toEqual(want);
  });

  it("sends only the later of two auditions asked for while a pack sound is being prepared", async () => {
    queryClient.setQueryData(packsKey, [
      {
        folder: "/p",
        id: "p",
        name: "P",
        version: "1",
        licence: "",
        credits: [],
        shipped: true,
        instruments: [{ id: "tele", name: "Tele", role: "electric", uses: ["clean"] }],
        tones: [{ id: "amp", name: "Amp", use: "clean" }],
        broken: null,
      },
    ]);
    let ready: (answer: (string | null)[]) => void = () => undefined;
    backend.answers.set("packs_prepare", () => new Promise((resolve) => (ready = resolve)));
    const release = r.holdReferenceSound();
    r.chooseReferenceSound({ sound: "clean" });
    const first = r.auditionNotes([{ key: 40, velocity: 100, offsetMs: 0, lengthMs: 100 }]);
    const second = r.auditionString(45, 5);
    await settle();
    ready([null]);
    expect([await first, await second]).toEqual([false, true]);
    expect(backend.callsOf("packs_prepare").at(-1)).toEqual({
      slots: [{ pack: "p", instrument: "tele" }],
      tones: [
        { channel: 0, pack: "p", tone: "amp" },
        { channel: 63, pack: "p", tone: "amp" },
      ],
      owner: "reference",
    });
    expect(backend.callsOf("engine_audition")).toEqual([
      { notes: [{ key: 45, velocity: 100, string: 5, offsetMs: 0, lengthMs: 4000, releaseMs: 1000 }], target: { slot: 0 } },
    ]);
    release();
    r.chooseReferenceSound("file");
    queryClient.setQueryData(packsKey, []);
  });
});

describe("chord auditions", () => {
  it("strums the fretted strings from the lowest 25 ms apart and ends an arpeggio's notes together", () => {
    const shape = [3, null, 2, 0, null, null];
    expect(r.strumAudition(shape, standard).map((n) => [n.key, n.string, n.offsetMs])).toEqual([
      [43, 6, 0],
      [52, 4, 25],
      [55, 3, 50],
    ]);
    expect(r.arpeggioAudition(shape, standard).map((n) => n.offsetMs + n.lengthMs)).toEqual([1500, 1500, 1500]);
  });
});

describe("progression pieces", () => {
  const span = (start: number, length: number, frets: (number | null)[]) => ({ start, length, frets });

  it("arpeggiates up and down the sounding strings in eighths", () => {
    const notes = progressionNotes(
      { spans: [span(0, 3840, [0, 2, 2, null, null, null])], endTick: 3840 },
      standard,
      "arpeggio",
      120,
    );
    expect(notes.map((n) => n.string)).toEqual([0, 1, 2, 1, 0, 1, 2, 1]);
    expect(notes.map((n) => n.on)).toEqual([0, 480, 960, 1440, 1920, 2400, 2880, 3360]);
  });

  it("strums on every beat inside a span, spreading the strings 40 ticks apart at 100 bpm", () => {
    const notes = progressionNotes(
      { spans: [span(960, 3840, [0, 2, null, null, null, null])], endTick: 4800 },
      standard,
      "beat",
      100,
    );
    expect(notes.filter((n) => n.string === 0).map((n) => n.on)).toEqual([960, 1920, 2880, 3840]);
    expect(notes.filter((n) => n.string === 1).map((n) => [n.on, n.end])).toEqual([
      [1000, 1960],
      [1960, 2920],
      [2920, 3880],
      [3880, 4800],
    ]);
  });

  it.each([
    [6, [0, 1, 2, 3, 4, 5]],
    [7, [0, 1, 2, 3, 4, 5, 6]],
    [8, [0, 1, 2, 3, 4, 5, 6, 7]],
  ])("gives each of %i strings a channel of its own, with its program change", (count, channels) => {
    const strings = [35, ...standard, 69].slice(0, count);
    const frets = strings.map(() => 0);
    const piece = progressionPiece({ spans: [span(0, 3840, frets)], endTick: 3840 }, strings, "bar", 120);
    expect(stringChannels(count)).toEqual(channels);
    expect(piece.events.filter((e) => e[1] === 192).map((e) => [e[0], e[2], e[3]])).toEqual(channels.map((c) => [0, c, 27]));
    expect([...new Set(piece.events.filter((e) => e[1] === 144).map((e) => e[2]))]).toEqual(channels);
    expect(piece.events.filter((e) => e[1] === 176).every((e) => e[3] === 120)).toBe(true);
    expect(piece.passes).toEqual([0]);
    expect(piece.clicks).toEqual([
      [0, true],
      [960, false],
      [1920, false],
      [2880, false],
    ]);
  });

  it("plays a pack sound as plucks on channel 0 routed to its slot", () => {
    const sound = { kind: "pack" as const, slot: 2, instrument: { pack: "p", instrument: "i" }, role: "electric", tone: null };
    const piece = progressionPiece(
      { spans: [span(0, 1920, [0, null, null, null, null, 0])], endTick: 1920 },
      standard,
      "bar",
      120,
      sound,
    );
    expect(piece.events).toEqual([]);
    expect(piece.sampled).toEqual([[0, 2]]);
    expect(piece.plucks.map((p) => [p.tick, p.endTick, p.string, p.key])).toEqual([
      [0, 1920, 6, 40],
      [48, 1920, 1, 64],
    ]);
  });
});
