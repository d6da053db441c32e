import { describe, expect, it, vi } from "vitest";
import { gpWithoutMasterBars, gpxFile, legacyFile, repeatBombFile, scoreFromTex, type LegacyBar } from "../../../score/fixtures";
import { readGuitarPro } from "../../../score/guitarPro";
import { buildPerformance } from "../midi";
import { inPageTabWorker, openTabFile, prepareOffPage, readTabOffPage, tabWorkers, type TabWorker } from "./openTabFile";
import { prepareTab, tabBudget, TabTooLargeError } from "./prepareTab";
import { audibleTracks } from "./tabTracks";

vi.mock("../../../bridge/bridge", async () => (await import("../../../test/backend")).bridgeMock());

const guitar = [40, 45, 50, 55, 59, 64];
const bar = (extra: Partial<LegacyBar> = {}): LegacyBar => ({
  beats: [
    [
      { duration: 4, notes: [{ string: 0, fret: 3 }] },
      { duration: 4, notes: [] },
      { duration: 2, notes: [] },
    ],
  ],
  ...extra,
});
const song = (bars: LegacyBar[], title = "Song") =>
  legacyFile({ version: 5, title, artist: "Band", tempo: 120, tracks: [{ name: "Guitar", strings: guitar }], bars });

const valid = song([bar({ repeatStart: true }), bar({ repeatClose: 2 }), bar()]);
const repeatBomb = repeatBombFile();
const noMasterBars = gpWithoutMasterBars();
const gpScore = () => scoreFromTex(`\\track "A" 1.1 2.1 3.1 4.1 | 5.1 6.1 7.1 8.1`);
const gpx = gpxFile(gpScore(), [], true);
const truncatedGpx = gpx.slice(0, Math.floor(gpx.length / 2));

const windows1252 = () => Promise.resolve("windows-1252");

describe("preparing a tab within a budget", () => {
  it.each([
    // stopped by its count of played bars, long before the time is up
    ["a repeat whose closings multiply", repeatBomb, /PerformanceTooLargeError: the tab would play more than 5000 bars/],
    ["a .gp without master bars", noMasterBars, /^TypeError/],
    ["a cut-off .gpx", truncatedGpx, /^NotGuitarProError/],
  ])("refuses %s", async (_, bytes, reason) => {
    const refused = await prepareTab(bytes, null, windows1252).then(
      () => "prepared",
      (e: unknown) => String(e),
    );
    expect(refused).toMatch(reason);
  });

  it("builds a valid tab's performance, as the page would, in a form a worker can send", async () => {
    const performance = await prepareTab(valid, null, windows1252);
    const score = await readGuitarPro(valid, windows1252);
    const onPage = buildPerformance(score, audibleTracks(score));
    expect(structuredClone(performance)).toEqual(onPage);
    expect(performance.passes.map((p) => p.bar)).toEqual([0, 1, 0, 1, 2]);
  });

  it("refuses a reading that took longer than the page may take to read it again", async () => {
    const later = await prepareTab(valid, null, windows1252, { ...tabBudget, readMs: -1 }).catch((e: unknown) => e);
    expect(later).toBeInstanceOf(TabTooLargeError);
  });
});

// A worker that takes the messages and never answers, as one stuck in a reader.
function stuckWorker(): TabWorker & { sent: unknown[]; ended: boolean } {
  const worker = {
    sent: [] as unknown[],
    ended: false,
    onmessage: null,
    onerror: null,
    postMessage: (message: unknown) => void worker.sent.push(message),
    terminate: () => void (worker.ended = true),
  };
  return worker;
}

describe("the tab worker, seen from the page", () => {
  it("ends a worker that takes longer than the budget and refuses the tab", async () => {
    vi.useFakeTimers();
    try {
      const worker = stuckWorker();
      const prepared = prepareOffPage(valid, null, { spawn: () => worker, budget: { ...tabBudget, timeMs: 4000 }, graceMs: 500 });
      const outcome = prepared.catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(4499);
      expect(worker.ended).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBeInstanceOf(TabTooLargeError);
      expect(worker.ended).toBe(true);
      expect(worker.sent).toEqual([
        { job: 1, cmd: "tab.prepare", bytes: valid, retuning: null, budget: { ...tabBudget, timeMs: 4000 } },
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [
      "fails to start",
      (): TabWorker => {
        throw new Error("no workers here");
      },
    ],
    [
      "reports an error",
      (): TabWorker => {
        const worker = stuckWorker();
        worker.postMessage = () => setTimeout(() => worker.onerror?.({ message: "out of memory" }), 0);
        return worker;
      },
    ],
  ])("refuses the tab when the worker %s", async (_, spawn) => {
    await expect(prepareOffPage(valid, null, { spawn })).rejects.toThrow(/no workers here|out of memory/);
  });

  it("opens a valid tab with the worker's performance, asking for the text encoding once", async () => {
    const titled = song([bar()], "Café");
    const guess = vi.fn(() => Promise.resolve("windows-1252"));
    const opened = await openTabFile(titled, null, { spawn: inPageTabWorker, guess });
    expect(guess).toHaveBeenCalledTimes(1);
    expect(opened.score.title).toBe("Café");
    expect(opened.model.masterBars).toHaveLength(1);
    expect(opened.performance.notes.map((n) => n.key)).toEqual([43]);
  });

  it("reads a tab for an import once the worker proved it, asking for the text encoding once", async () => {
    const guess = vi.fn(() => Promise.resolve("windows-1252"));
    const spawn = vi.fn(inPageTabWorker);
    const score = await readTabOffPage(song([bar()], "Café"), { spawn, guess });
    expect(guess).toHaveBeenCalledTimes(1);
    expect(spawn).toHaveBeenCalledTimes(1);
    expect(score.title).toBe("Café");
    await expect(readTabOffPage(truncatedGpx, { spawn: inPageTabWorker, guess: windows1252 })).rejects.toThrow(
      /NotGuitarProError/,
    );
  });

  it.each([
    ["a repeat bomb", repeatBomb, TabTooLargeError],
    ["a .gp without master bars", noMasterBars, Error],
  ])("refuses %s from the worker", async (_, bytes, kind) => {
    await expect(openTabFile(bytes, null, { spawn: inPageTabWorker, guess: windows1252 })).rejects.toBeInstanceOf(kind);
  });

  it("keeps one worker for job after job, lends an overlapping job its own, and lets the kept one go when idle", async () => {
    const started: { ended: boolean }[] = [];
    const spawn = (): TabWorker => {
      const worker = inPageTabWorker();
      const seen = { ended: false };
      const terminate = worker.terminate;
      worker.terminate = () => {
        seen.ended = true;
        terminate();
      };
      started.push(seen);
      return worker;
    };
    const workers = tabWorkers(spawn, 20);
    const options = { workers, guess: windows1252 };
    await Promise.all([openTabFile(valid, null, options), openTabFile(valid, null, options)]);
    expect(started).toEqual([{ ended: false }, { ended: true }]);
    await readTabOffPage(valid, options);
    expect(started).toHaveLength(2);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(started).toEqual([{ ended: true }, { ended: true }]);
  });
});
