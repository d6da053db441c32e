import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const r = await import("./referenceSound");
const { queryClient } = await import("../../bridge/query");
const { packsKey } = await import("./packs");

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
