import { describe, expect, it } from "vitest";
import { scaleById } from "../../theory/scales";
import { tuningById } from "../../theory/tunings";
import { scalePlayback } from "./scalePlayback";

const standard = tuningById("standardE")!;
const pattern = (id: string) => scaleById(id)!;

describe("playing a scale", () => {
  it("plays position 1 of A minor pentatonic up and down, each key once, on the lower string number", () => {
    const notes = scalePlayback({ root: 9, pattern: pattern("minorPentatonic"), tuning: standard }, 1, "box");
    expect(notes).toHaveLength(24);
    const up = notes.slice(0, 12).map((n) => n.key);
    expect(up).toEqual([...up].sort((a, b) => a - b));
    expect(new Set(up).size).toBe(12);
    expect(notes.slice(12).map((n) => n.key)).toEqual([...up].reverse());
    // E4 is fret 9 on the G string and fret 5 on the B string: the B string (2) plays it
    expect(notes.find((n) => n.key === 64)!.string).toBe(2);
    expect(notes[1]!.offsetMs).toBeCloseTo(60000 / 130);
    expect(notes[0]).toMatchObject({ velocity: 100, offsetMs: 0, lengthMs: 60000 / 130 });
  });

  it("plays the scale from C3 and the root's octave without a position", () => {
    const keys = scalePlayback({ root: 9, pattern: pattern("minorPentatonic"), tuning: standard }, null, "box").map((n) => n.key);
    expect(keys).toEqual([57, 60, 62, 64, 67, 69, 69, 67, 64, 62, 60, 57]);
  });
});
