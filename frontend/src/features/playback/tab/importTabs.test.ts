// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetQueryClient } from "../../../bridge/query";
import { backend, Rejection, resetBackend } from "../../../test/backend";
import { legacyFile, repeatBombFile } from "../../../score/fixtures";
import {
  classifyImportPaths,
  comparePathParts,
  importProgress,
  importReport,
  importSummary,
  importTabs,
  justImportedTab,
} from "./importTabs";
import {
  bytesOpenedAhead,
  inPageTabWorker,
  openTabFile,
  readProblemOf,
  TabReadingCancelled,
  type OpenOptions,
  type TabWorker,
} from "./openTabFile";
import type { FromTabWorker } from "./prepareTab";
import { buildPerformance } from "../midi";
import { queryClient } from "../../../bridge/query";
import { tabsQuery } from "../../../services/library/queries";

vi.mock("../../../bridge/bridge", async () => (await import("../../../test/backend")).bridgeMock());
// counted: the opening's performance is the work an import starts ahead for the tab it opens
vi.mock("../midi", async (original) => {
  const midi = await original<typeof import("../midi")>();
  return { ...midi, buildPerformance: vi.fn(midi.buildPerformance) };
});

function gp5(title: string): Uint8Array {
  return legacyFile({
    version: 5,
    title,
    artist: "",
    tempo: 100,
    tracks: [{ name: "G", strings: [40, 45, 50, 55, 59, 64] }],
    bars: [{ beats: [[{ duration: 1, notes: [{ string: 0, fret: 0 }] }]] }],
  });
}

// The files on "disk", by path; anything else fails to read.
let disk: Map<string, Uint8Array>;
let nextId: number;

function tabOf(args: Record<string, unknown>) {
  return { id: `tab-${nextId++}`, folderId: args.folderId ?? null, title: args.title, artist: args.artist };
}

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  importReport.set(null);
  justImportedTab.set(null);
  window.location.hash = "#/today";
  nextId = 1;
  disk = new Map();
  backend.answers.set("library_read_file", ({ path }: Record<string, unknown>) =>
    disk.has(path as string) ? disk.get(path as string) : new Rejection("No such file or directory"),
  );
  backend.answers.set("library_import_tab", tabOf);
  backend.answers.set("library_create_folder", ({ name }: Record<string, unknown>) => ({ id: `folder-${name}`, name }));
  backend.answers.set("library_path_kinds", ({ paths }: Record<string, unknown>) =>
    (paths as string[]).map((p) => (p.endsWith("/") || !p.includes(".") ? "folder" : "file")),
  );
});

const imported = () => backend.callsOf("library_import_tab");
const usage = () => backend.callsOf("usage_event").map((c) => c.props as Record<string, unknown>);

describe("importing a folder", () => {
  it("imports the files from the last to the first in number order and opens the first", async () => {
    for (const n of ["10", "2", "1"]) disk.set(`/m/Live/${n}.gp5`, gp5(`Song ${n}`));
    backend.answers.set("library_folder_files", {
      kind: "files",
      files: ["10", "2", "1"].map((n) => ({ path: `/m/Live/${n}.gp5`, parts: [`${n}.gp5`] })),
    });
    const seen: unknown[] = [];
    const stop = importProgress.subscribe(() => seen.push(importProgress.get()));
    await importTabs({ folders: ["/m/Live"], files: [] }, "panel");
    stop();
    expect(imported().map((c) => [c.path, c.title, c.folderId])).toEqual([
      ["/m/Live/10.gp5", "Song 10", "folder-Live"],
      ["/m/Live/2.gp5", "Song 2", "folder-Live"],
      ["/m/Live/1.gp5", "Song 1", "folder-Live"],
    ]);
    expect(backend.callsOf("library_create_folder")).toEqual([{ collection: "tabs", name: "Live" }]);
    expect(seen).toEqual([
      { name: "Live", done: 0, total: null },
      { name: "Live", done: 0, total: 3 },
      { name: "Live", done: 1, total: 3 },
      { name: "Live", done: 2, total: 3 },
      { name: "Live", done: 3, total: 3 },
      null,
    ]);
    expect(justImportedTab.get()).toMatchObject({ id: "tab-3", tab: "folders" });
    expect(window.location.hash).toBe("#/tabs/tab-3");
    expect(JSON.parse(localStorage.getItem("quavelin.tabsColumn")!)).toMatchObject({ tab: "folders", openTabId: "tab-3" });
    expect(usage()[0]).toEqual({
      format: "gp5",
      result: "imported",
      from: "panel",
      as: "tab",
      folder: true,
      folder_files: 3,
      title: "Song 10",
    });
    expect(importReport.get()).toBeNull();
  });

  it("leaves no library folder when every file is refused, and reports each", async () => {
    disk.set("/m/Bad/a.gp5", new TextEncoder().encode("not a tab"));
    backend.answers.set("library_folder_files", {
      kind: "files",
      files: [
        { path: "/m/Bad/a.gp5", parts: ["a.gp5"] },
        { path: "/m/Bad/b.gp5", parts: ["b.gp5"] },
      ],
    });
    await importTabs({ folders: ["/m/Bad"], files: [] }, "drop");
    expect(imported()).toEqual([]);
    expect(backend.callsOf("library_create_folder")).toEqual([]);
    expect(importReport.get()!.report).toEqual({
      title: "2 files weren’t imported.",
      lines: ["“a.gp5” isn’t a Guitar Pro file Quavelin can read.", "“b.gp5” couldn’t be read: No such file or directory"],
    });
    expect(usage().map((p) => p.result)).toEqual(["refused", "refused"]);
    expect(window.location.hash).toBe("#/tabs");
  });

  it("refuses a folder with too many files or none, and deletes a folder nothing went into", async () => {
    backend.answers.set("library_folder_files", ({ path }: Record<string, unknown>) =>
      path === "/big"
        ? { kind: "tooMany" }
        : path === "/none"
          ? { kind: "files", files: [] }
          : { kind: "files", files: [{ path: "/x/a.gp5", parts: ["a.gp5"] }] },
    );
    disk.set("/x/a.gp5", gp5("A"));
    backend.answers.set("library_import_tab", new Rejection("library file: No space left on device"));
    await importTabs({ folders: ["/big", "/none", "/x"], files: [] }, "panel");
    const report = importReport.get()!.report;
    expect(report.title).toBe("2 folders and 1 file weren’t imported.");
    expect(report.lines[0]).toMatch(/^“big” holds more than 500 Guitar Pro files, too many to import at once\./);
    expect(report.lines.slice(1)).toEqual([
      "“none” holds no Guitar Pro files.",
      "“a.gp5” couldn’t be copied into the library: library file: No space left on device",
    ]);
    expect(backend.callsOf("library_delete_folder")).toEqual([{ id: "folder-x", items: null }]);
  });
});

describe("importing files", () => {
  it("imports what parses, refuses the rest and opens the last imported", async () => {
    disk.set("/m/Some Band - Some Song (Live).gp5", gp5(""));
    disk.set("/m/broken.gp5", gp5("Cut").subarray(0, 100));
    disk.set("/m/Song.gp3", gp5(""));
    await importTabs({ folders: [], files: ["/m/Some Band - Some Song (Live).gp5", "/m/broken.gp5", "/m/Song.gp3"] }, "finder");
    expect(imported().map((c) => [c.title, c.artist, c.folderId])).toEqual([
      ["Some Song", "Some Band", null],
      ["Song", "", null],
    ]);
    expect(window.location.hash).toBe("#/tabs/tab-2");
    expect(importReport.get()!.report).toEqual({ title: "“broken.gp5” isn’t a Guitar Pro file Quavelin can read.", lines: [] });
    expect(usage().map((p) => [p.format, p.result, p.from, p.folder])).toEqual([
      ["gp5", "imported", "finder", false],
      ["gp5", "refused", "finder", false],
      ["gp3", "imported", "finder", false],
    ]);
  });
});

describe("the opening of the tab an import opens", () => {
  // an opening an earlier import started may still be going on: each song counts its own
  const built = (title: string) => vi.mocked(buildPerformance).mock.calls.filter(([score]) => score.title === title).length;

  it("goes on during the import, and the tab's screen takes it with the bytes, once", async () => {
    disk.set("/m/a.gp5", gp5("A"));
    disk.set("/m/b.gp5", gp5("B"));
    queryClient.setQueryData(tabsQuery.queryKey, { tabs: [], folders: [] });
    await importTabs({ folders: [], files: ["/m/a.gp5", "/m/b.gp5"] }, "panel");
    // only the opened one, and the list shows it before its reload answers
    expect(bytesOpenedAhead("tab-1")).toBeNull();
    expect(queryClient.getQueryData(tabsQuery.queryKey)?.tabs.map((t) => t.id)).toEqual(["tab-2"]);
    const bytes = bytesOpenedAhead("tab-2");
    expect(bytes).toEqual(disk.get("/m/b.gp5"));
    await vi.waitFor(() => expect(built("B")).toBe(1));
    const drawn = vi.fn();
    const opened = await openTabFile(bytes!, null, { drawable: drawn });
    expect(opened.score.title).toBe("B");
    expect(drawn).toHaveBeenCalledWith(expect.objectContaining({ model: opened.model }));
    expect(built("B")).toBe(1);
    // taken once: a later opening is its own
    expect(bytesOpenedAhead("tab-2")).toBeNull();
    await openTabFile(bytes!, null);
    expect(built("B")).toBe(2);
  });

  it("is not taken by an opening in another tuning, and a cancel of its taker ends it", async () => {
    disk.set("/m/a.gp5", gp5("A"));
    await importTabs({ folders: [], files: ["/m/a.gp5"] }, "panel");
    const bytes = bytesOpenedAhead("tab-1")!;
    // taken while it still runs
    const cancel = new AbortController();
    const taken = openTabFile(bytes, null, { signal: cancel.signal }).catch((e: unknown) => e);
    cancel.abort();
    expect(await taken).toBeInstanceOf(TabReadingCancelled);

    await importTabs({ folders: [], files: ["/m/a.gp5"] }, "panel");
    const again = bytesOpenedAhead("tab-2")!;
    const retuning = { track: 0, strings: [38, 45, 50, 55, 59, 64], capo: 0, shift: 0 };
    const retuned = await openTabFile(again, retuning);
    expect(retuned.score.tracks[0]!.staves[0]!.stringTuning.tunings.at(-1)).toBe(38);
    expect(bytesOpenedAhead("tab-2")).toBe(again);
  });

  it("is let go when the library refuses the file, and hands a tab too large to play its refusal", async () => {
    disk.set("/m/a.gp5", gp5("A"));
    backend.answers.set("library_import_tab", new Rejection("disk full"));
    await importTabs({ folders: [], files: ["/m/a.gp5"] }, "panel");
    expect(bytesOpenedAhead("tab-1")).toBeNull();

    backend.answers.set("library_import_tab", tabOf);
    disk.set("/m/Repeats.gp5", repeatBombFile());
    await importTabs({ folders: [], files: ["/m/Repeats.gp5"] }, "panel");
    const refused = await openTabFile(bytesOpenedAhead("tab-1")!, null).catch((e: unknown) => e);
    expect(readProblemOf(refused)).toBe("tooLarge");
  });
});

describe("the progress and the report of chosen files", () => {
  it("counts several files, names one alone, and reports what was refused before the import", async () => {
    disk.set("/m/a.gp5", gp5("A"));
    disk.set("/m/b.gp5", gp5("B"));
    const seen: unknown[] = [];
    const stop = importProgress.subscribe(() => seen.push(importProgress.get()));
    const tooLarge = "couldn’t be read: it’s over 100 MB, larger than any Guitar Pro file";
    await importTabs(
      { folders: [], files: ["/m/a.gp5", "/m/b.gp5"], refused: [{ name: "huge.gp5", reason: tooLarge, folder: false }] },
      "drop",
    );
    expect(seen).toEqual([{ name: "a.gp5", done: 0, total: 2 }, { name: "b.gp5", done: 1, total: 2 }, null]);
    expect(importReport.get()!.report).toEqual({ title: `“huge.gp5” ${tooLarge}`, lines: [] });
    expect(usage().map((p) => [p.format, p.result, p.from])).toEqual([
      ["gp5", "refused", "drop"],
      ["gp5", "imported", "drop"],
      ["gp5", "imported", "drop"],
    ]);
    // a loose tab is shown in all tabs, and marked there
    expect(window.location.hash).toBe("#/tabs/tab-2");
    expect(justImportedTab.get()).toEqual({ id: "tab-2", at: expect.any(Number) });

    seen.length = 0;
    importReport.set(null);
    await importTabs({ folders: [], files: ["/m/a.gp5"] }, "panel");
    expect(seen).toEqual([{ name: "a.gp5", done: 0, total: null }, null]);
    expect(importReport.get()).toBeNull();
    stop();
  });

  it("reports a choice of nothing but refusals, and opens the list", async () => {
    await importTabs(
      {
        folders: [],
        files: [],
        refused: [{ name: "notes.txt", reason: "isn’t a Guitar Pro file Quavelin can read.", folder: false }],
      },
      "drop",
    );
    expect(imported()).toEqual([]);
    expect(importReport.get()!.report.title).toBe("“notes.txt” isn’t a Guitar Pro file Quavelin can read.");
    expect(window.location.hash).toBe("#/tabs");
  });
});

describe("an import's reading", () => {
  // A worker stuck in a reader: it takes the file and never answers.
  const stuck = { ended: false };
  const stuckWorker = (): TabWorker => ({
    onmessage: null,
    onerror: null,
    postMessage: () => undefined,
    terminate: () => void (stuck.ended = true),
  });

  it("refuses a file whose reading the guard ended as one that took too long, and copies nothing", async () => {
    stuck.ended = false;
    disk.set("/m/Slow.gp5", gp5("Slow"));
    await importTabs({ folders: [], files: ["/m/Slow.gp5"] }, "finder", { spawn: stuckWorker, guardMs: 20 });
    expect(imported()).toEqual([]);
    expect(importReport.get()!.report).toEqual({ title: "“Slow.gp5” took too long to read.", lines: [] });
    expect(usage().map((p) => p.result)).toEqual(["refused"]);
    expect(window.location.hash).toBe("#/tabs");
    expect(stuck.ended).toBe(true);
  });

  it("imports a tab too large to play, which reads: only its opening refuses it", async () => {
    disk.set("/m/Repeats.gp5", repeatBombFile());
    await importTabs({ folders: [], files: ["/m/Repeats.gp5"] }, "finder", { spawn: inPageTabWorker });
    expect(imported().map((c) => c.title)).toEqual(["Song"]);
    expect(importReport.get()).toBeNull();
  });
});

describe("one tab worker for a whole import", () => {
  // The page's stand-in worker, counted. It never answers for a file titled "Stuck", and once ended
  // for it, lets that job's refusal reach the next worker's page side while the next job waits: a
  // late answer that must not be taken for the next file's.
  function countedWorkers() {
    const started: { ended: boolean }[] = [];
    let late: FromTabWorker | null = null;
    const spawn = (): TabWorker => {
      const inner = inPageTabWorker();
      const seen = { ended: false };
      let stuckJob: number | null = null;
      const worker: TabWorker = {
        onmessage: null,
        onerror: null,
        postMessage: (message) => {
          if (message.cmd === "tab.names" && new TextDecoder("latin1").decode(message.bytes).includes("Stuck")) {
            stuckJob = message.job;
            return;
          }
          if (late) {
            const data = late;
            late = null;
            setTimeout(() => worker.onmessage?.({ data }), 0);
          }
          inner.postMessage(message);
        },
        terminate: () => {
          seen.ended = true;
          inner.terminate();
          if (stuckJob !== null) late = { job: stuckJob, kind: "refused", tooLarge: false, message: "late" };
        },
      };
      inner.onmessage = (event) => worker.onmessage?.(event);
      started.push(seen);
      return worker;
    };
    return { spawn, started };
  }

  it("reads every file of a folder and the chosen files in one worker, ended when the import ends", async () => {
    for (const n of ["1", "2", "3"]) disk.set(`/m/Set/${n}.gp5`, gp5(`Song ${n}`));
    disk.set("/m/Loose.gp5", gp5("Loose"));
    backend.answers.set("library_folder_files", {
      kind: "files",
      files: ["1", "2", "3"].map((n) => ({ path: `/m/Set/${n}.gp5`, parts: [`${n}.gp5`] })),
    });
    const { spawn, started } = countedWorkers();
    await importTabs({ folders: ["/m/Set"], files: ["/m/Loose.gp5"] }, "panel", { spawn });
    expect(imported()).toHaveLength(4);
    expect(started).toEqual([{ ended: true }]);
  });

  it("replaces a worker ended by the guard once, and the next files still import despite its late answer", async () => {
    for (const title of ["A", "Stuck", "B", "C"]) disk.set(`/m/${title}.gp5`, gp5(title));
    const { spawn, started } = countedWorkers();
    const reading: OpenOptions = { spawn, guardMs: 300 };
    await importTabs({ folders: [], files: ["A", "Stuck", "B", "C"].map((t) => `/m/${t}.gp5`) }, "finder", reading);
    expect(imported().map((c) => c.title)).toEqual(["A", "B", "C"]);
    expect(importReport.get()!.report.title).toBe("“Stuck.gp5” took too long to read.");
    expect(started).toEqual([{ ended: true }, { ended: true }]);
  });
});

describe("choosing what to import", () => {
  it("keeps folders and Guitar Pro files, and refuses other files by name", async () => {
    expect(await classifyImportPaths(["/m/notes.txt", "/m/a.gp", "/m/Folder"])).toEqual({
      folders: ["/m/Folder"],
      files: ["/m/a.gp"],
      refused: [{ name: "notes.txt", reason: "isn’t a Guitar Pro file Quavelin can read.", folder: false }],
    });
    expect(await classifyImportPaths([])).toBeNull();
  });

  it("sorts path parts by number, without case or accents, shorter lists first", () => {
    const parts = [["b", "10.gp5"], ["B", "2.gp5"], ["a"], ["a", "x.gp5"], ["É.gp5"], ["e2.gp5"]];
    expect([...parts].sort(comparePathParts)).toEqual([
      ["a"],
      ["a", "x.gp5"],
      ["B", "2.gp5"],
      ["b", "10.gp5"],
      ["É.gp5"],
      ["e2.gp5"],
    ]);
  });

  it("counts folders and files in the report's title", () => {
    const file = { name: "f", reason: "r" };
    const folder = { name: "d", reason: "r", folder: true };
    expect(importSummary([file, file, file, folder]).title).toBe("1 folder and 3 files weren’t imported.");
    expect(importSummary([file, file, file, folder]).lines).toHaveLength(4);
    expect(importSummary([folder, folder]).title).toBe("2 folders weren’t imported.");
    expect(importSummary([folder])).toEqual({ title: "“d” r", lines: [] });
  });
});
