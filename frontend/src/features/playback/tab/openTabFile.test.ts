import { describe, expect, it, vi } from "vitest";
import { gpWithoutMasterBars, gpxFile, legacyFile, repeatBombFile, scoreFromTex, type LegacyBar } from "../../../score/fixtures";
import { NotGuitarProError, readGuitarPro } from "../../../score/guitarPro";
import { buildPerformance } from "../midi";
import {
  inPageTabWorker,
  openTabFile,
  readProblemOf,
  readTabNames,
  readTabOffPage,
  TabReadingCancelled,
  TabTooLargeError,
  TabTooSlowError,
  tabWorkers,
  type TabWorker,
} from "./openTabFile";
import { tabBudget } from "./prepareTab";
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
const gpx = gpxFile(scoreFromTex(`\\track "A" 1.1 2.1 3.1 4.1 | 5.1 6.1 7.1 8.1`), [], true);
const truncatedGpx = gpx.slice(0, Math.floor(gpx.length / 2));

const windows1252 = () => Promise.resolve("windows-1252");
const inPage = { spawn: inPageTabWorker, guess: windows1252 };
const refusal = (bytes: Uint8Array, options = {}) =>
  openTabFile(bytes, null, { ...inPage, ...options }).then(
    () => null,
    (e: unknown) => e,
  );

describe("opening a tab within budgets of work", () => {
  it.each([
    // stopped by its count of played bars, long before it would end
    ["a repeat whose closings multiply", repeatBombFile(), {}, /the tab would play more than 5000 bars/],
    ["a file over the size budget", valid, { bytes: valid.length - 1 }, /its file is over/],
    ["a tab of more bars than the budget", valid, { bars: 2 }, /more than 2 bars/],
    ["a tab of more notes than the budget", valid, { notes: 2 }, /more than 2 notes/],
  ])("refuses %s as too large to play", async (_, bytes, budget, why) => {
    const refused = await refusal(bytes, { budget: { ...tabBudget, ...budget } });
    expect(refused).toBeInstanceOf(TabTooLargeError);
    expect(String(refused)).toMatch(why);
    expect(readProblemOf(refused)).toBe("tooLarge");
  });

  it.each([
    ["a .gp without master bars", gpWithoutMasterBars(), /^Error: TypeError/],
    ["a cut-off .gpx", truncatedGpx, /NotGuitarProError/],
  ])("refuses %s as a file that does not read", async (_, bytes, reason) => {
    const refused = await refusal(bytes);
    expect(String(refused)).toMatch(reason);
    expect(readProblemOf(refused)).toBe("unsupported");
  });

  it("sends the page the model to draw first, then the performance and the score the page would have built", async () => {
    const order: string[] = [];
    const opened = await openTabFile(valid, null, { ...inPage, drawable: (tab) => order.push(`drawable ${tab.audible.join()}`) });
    order.push("opened");
    expect(order).toEqual(["drawable 0", "opened"]);
    const score = await readGuitarPro(valid, windows1252);
    expect(opened.performance).toEqual(buildPerformance(score, audibleTracks(score)));
    expect(opened.performance.passes.map((p) => p.bar)).toEqual([0, 1, 0, 1, 2]);
    expect(opened.score.title).toBe("Song");
    expect(opened.score.masterBars).toHaveLength(3);
  });

  it("reads a file once for its import and the opening that follows, asking for the text encoding once", async () => {
    const titled = song([bar()], "Café");
    const guess = vi.fn(windows1252);
    const workers = tabWorkers(inPageTabWorker);
    try {
      expect(await readTabNames(titled, { workers, guess })).toEqual({ title: "Café", artist: "Band" });
      const opened = await openTabFile(titled, null, { workers, guess });
      expect(guess).toHaveBeenCalledTimes(1);
      expect(opened.score.title).toBe("Café");
      expect(opened.performance.notes.map((n) => n.key)).toEqual([43]);
      // another file is read afresh, and a retuned opening changes no kept score
      await readTabNames(song([bar()], "Übung"), { workers, guess });
      expect(guess).toHaveBeenCalledTimes(2);
      const retuned = await openTabFile(
        titled,
        { track: 0, strings: guitar.map((s) => s - 2), capo: 0, shift: 0 },
        { workers, guess },
      );
      const plain = await openTabFile(titled, null, { workers, guess });
      expect(retuned.model.tracks[0]!.strings).not.toEqual(plain.model.tracks[0]!.strings);
      expect(plain.model.tracks[0]!.strings).toEqual(guitar);
    } finally {
      workers.dispose();
    }
  });

  it("reads a whole score for an import that needs it, and refuses what does not parse", async () => {
    const score = await readTabOffPage(song([bar()], "Café"), inPage);
    expect(score.title).toBe("Café");
    expect(score.tracks[0]!.staves[0]!.bars).toHaveLength(1);
    await expect(readTabOffPage(truncatedGpx, inPage)).rejects.toThrow(NotGuitarProError.name);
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
  it("ends a reading that is still going at the guard, as one that took too long rather than a bad file", async () => {
    vi.useFakeTimers();
    try {
      const worker = stuckWorker();
      const outcome = openTabFile(valid, null, { spawn: () => worker, guardMs: 60_000 }).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(59_999);
      expect(worker.ended).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      const refused = await outcome;
      expect(refused).toBeInstanceOf(TabTooSlowError);
      expect(readProblemOf(refused)).toBe("tooSlow");
      expect(worker.ended).toBe(true);
      expect(worker.sent).toEqual([{ job: 1, cmd: "tab.open", bytes: valid, retuning: null, budget: tabBudget }]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("ends the worker when the reading is cancelled", async () => {
    const worker = stuckWorker();
    const cancel = new AbortController();
    const outcome = openTabFile(valid, null, { spawn: () => worker, signal: cancel.signal }).catch((e: unknown) => e);
    cancel.abort();
    const refused = await outcome;
    expect(refused).toBeInstanceOf(TabReadingCancelled);
    expect(readProblemOf(refused)).toBe("cancelled");
    expect(worker.ended).toBe(true);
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
    await expect(openTabFile(valid, null, { spawn })).rejects.toThrow(/no workers here|out of memory/);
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
    await readTabNames(valid, options);
    expect(started).toHaveLength(2);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(started).toEqual([{ ended: true }, { ended: true }]);
  });
});
