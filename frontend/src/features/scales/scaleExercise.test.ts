// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());
const queued = vi.fn();
vi.mock("../../services/exerciseForms", async (importActual) => ({
  ...(await importActual<typeof import("../../services/exerciseForms")>()),
  queueExerciseForms: queued,
}));

const { addScaleAsExercise } = await import("./scaleExercise");
const { defaultScalesState, scalesScreenState } = await import("./scalesState");
const { setReferenceCapo, setReferenceTuning } = await import("../playback");
const { tuningById } = await import("../../theory/tunings");

describe("Add Scale as Exercise", () => {
  it.each([
    {
      case: "all positions of the default scale",
      state: {},
      tuning: "standardE",
      capo: 0,
      want: { name: "A Minor Pentatonic", root: 9, pattern: "minorPentatonic", instructions: "" },
    },
    {
      case: "a position in the pentatonic's shape, capo on",
      state: { position: 1, fiveToneShape: "per-string" as const },
      tuning: "standardE",
      capo: 2,
      want: { instructions: "Position 1 of 5, frets 5 to 8." },
    },
    {
      case: "a seven-tone scale takes its own shape setting",
      state: { root: 0, pattern: "ionian", position: 3, fiveToneShape: "box" as const, sevenToneShape: "per-string" as const },
      tuning: "standardE",
      capo: 0,
      want: { name: "C Ionian (Major)", instructions: "Position 3 of 7, frets 0 to 5." },
    },
    {
      case: "another tuning",
      state: { root: 2, pattern: "dorian" },
      tuning: "dropD",
      capo: 0,
      want: { tuning: "dropD", strings: [...tuningById("dropD")!.strings], root: 2, pattern: "dorian" },
    },
  ])("$case", ({ state, tuning, capo, want }) => {
    queued.mockClear();
    scalesScreenState.set({ ...defaultScalesState, ...state });
    setReferenceTuning(tuning);
    setReferenceCapo(capo);
    addScaleAsExercise();
    expect(queued).toHaveBeenCalledTimes(1);
    const [[{ form }]] = queued.mock.calls[0] as [[{ form: unknown }]];
    expect(form).toMatchObject({ mode: "scale", type: "scale", targetBpm: 120, ...want });
  });
});
