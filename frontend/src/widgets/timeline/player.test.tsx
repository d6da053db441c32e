import { renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { resetQueryClient } = await import("../../bridge/query");
const { useProgressionPlayer } = await import("./player");
const { progressionById, progressionSequence } = await import("../../theory/progressions");
type Sequence = ReturnType<typeof progressionSequence>;

type Piece = { endTick: number; events: number[][] };
const loads = () => backend.callsOf("engine_load").map((c) => c.piece as Piece);
const seeks = () => backend.callsOf("engine_seek").map((c) => c.tick);

beforeEach(() => {
  resetBackend();
  resetQueryClient();
});

describe("the progression player hook", () => {
  it("loads the sequence shown, rebuilds only when it really changes, and loads none for nothing", async () => {
    const pop = progressionById("pop-axis")!;
    const g = progressionSequence(pop, pop.key);
    const { rerender, unmount } = renderHook(({ s, which }) => useProgressionPlayer(s, "Chords", which), {
      initialProps: { s: g as Sequence | null, which: "pop-axis" },
    });
    await waitFor(() => expect(loads()).toHaveLength(1));
    // the same chords in a new object: nothing to load
    rerender({ s: progressionSequence(pop, pop.key), which: "pop-axis" });
    // another key: rebuilt
    rerender({ s: progressionSequence(pop, { tonic: "A", mode: "major" }), which: "pop-axis" });
    await waitFor(() => expect(loads()).toHaveLength(2));
    // another progression: started again from the top
    const blues = progressionById("twelve-bar-blues")!;
    rerender({ s: progressionSequence(blues, blues.key), which: "twelve-bar-blues" });
    await waitFor(() => expect(loads()).toHaveLength(3));
    expect(loads()[2]!.endTick).toBe(12 * 3840);
    await waitFor(() => expect(seeks().at(-1)).toBe(0));
    rerender({ s: null, which: "twelve-bar-blues" });
    unmount();
    expect(loads()).toHaveLength(3);
  });
});
