import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { arpeggioNotes, playChord, strumNotes } = await import("./chordAudition");
const { setReferenceCapo, setReferenceTuning } = await import("../../features/playback");

const standard = [40, 45, 50, 55, 59, 64];
const openC = { frets: [null, 3, 2, 0, 1, 0], fingers: [null, 3, 2, null, 1, null] };

beforeEach(() => {
  resetBackend();
  setReferenceTuning("standardE");
  setReferenceCapo(0);
});

describe("hearing a chord", () => {
  it("strums the sounding strings from the lowest, 25 ms apart, numbered from the highest", () => {
    expect(strumNotes(openC, standard)).toEqual([
      { key: 48, string: 5, velocity: 100, offsetMs: 0, lengthMs: 2000 },
      { key: 52, string: 4, velocity: 100, offsetMs: 25, lengthMs: 2000 },
      { key: 55, string: 3, velocity: 100, offsetMs: 50, lengthMs: 2000 },
      { key: 60, string: 2, velocity: 100, offsetMs: 75, lengthMs: 2000 },
      { key: 64, string: 1, velocity: 100, offsetMs: 100, lengthMs: 2000 },
    ]);
  });

  it("plays an arpeggio 250 ms apart, every note ending together", () => {
    const notes = arpeggioNotes(openC, standard);
    expect(notes.map((n) => n.offsetMs)).toEqual([0, 250, 500, 750, 1000]);
    expect(notes.map((n) => n.offsetMs + n.lengthMs)).toEqual([2000, 2000, 2000, 2000, 2000]);
    expect(notes.at(-1)!.lengthMs).toBe(1000);
  });

  it("sends the notes on the reference tuning with its capo, and nothing for a voicing that sounds no string", async () => {
    setReferenceCapo(2);
    await playChord(openC, "strum");
    const [call] = backend.callsOf("engine_audition") as { notes: { key: number }[] }[];
    expect(call!.notes.map((n) => n.key)).toEqual([50, 54, 57, 62, 66]);
    expect(await playChord({ frets: [null, null, null, null, null, null], fingers: [] }, "arpeggio")).toBe(false);
    expect(backend.callsOf("engine_audition")).toHaveLength(1);
  });
});
