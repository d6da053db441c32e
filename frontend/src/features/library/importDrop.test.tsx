import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetLogFold } from "../../services/log";
import { backend, resetBackend } from "../../test/backend";
import { renderInApp } from "../../test/render";
import { provideImport } from "./importActions";
import { createDropTarget, dragPaths } from "./importDrop";
import { ImportDropOverlay } from "./ImportDropOverlay";
import type { DroppedFiles } from "./importFlows";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const gpOnly = async (paths: string[]) => {
  const files = paths.filter((p) => p.endsWith(".gp"));
  return files.length > 0 ? { folders: [], files } : null;
};

const fakeData = (uris: string[]) =>
  ({
    types: ["Files", "text/uri-list"],
    getData: (type: string) => (type === "text/uri-list" ? uris.join("\r\n") : ""),
  }) as unknown as DataTransfer;

function fire(type: string, uris: string[] = [], on: EventTarget = window): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", { value: fakeData(uris) });
  act(() => void on.dispatchEvent(event));
  return event;
}

describe("the drop target", () => {
  it("highlights only for importable paths, and only for the latest drag", async () => {
    let release: (() => void) | null = null;
    const slow = (paths: string[]) =>
      new Promise<Awaited<ReturnType<typeof gpOnly>>>((done) => (release = () => void gpOnly(paths).then(done)));
    const target = createDropTarget(slow, vi.fn());
    const first = target.enter(["/a.gp"]);
    target.leave();
    release!();
    await first;
    expect(target.highlight.get()).toBe(false);
    const other = createDropTarget(gpOnly, vi.fn());
    await other.enter(["/notes.txt"]);
    expect(other.highlight.get()).toBe(false);
    await other.enter(["/notes.txt", "/song.gp"]);
    expect(other.highlight.get()).toBe(true);
  });

  it("imports what a drop holds, and logs a classification that fails", async () => {
    resetBackend();
    resetLogFold();
    const run = vi.fn(async () => {});
    const target = createDropTarget(gpOnly, run);
    await target.drop(["/notes.txt", "/song.gp"]);
    expect(run).toHaveBeenCalledWith({ folders: [], files: ["/song.gp"] });
    await target.drop(["/notes.txt"]);
    expect(run).toHaveBeenCalledTimes(1);
    const failing = createDropTarget(async () => Promise.reject(new Error("gone")), run);
    await failing.drop(["/x.gp"]);
    expect(backend.callsOf("plugin:log|log").map((c) => [c.level, c.message])).toContainEqual([
      5,
      expect.stringContaining("what was dropped can't be told apart: gone"),
    ]);
  });

  it("hands pathless files over where the host takes them, and only then", async () => {
    const run = vi.fn(async () => {});
    const refusal = { name: "notes.txt", reason: "isn’t a Guitar Pro file Quavelin can read.", folder: false };
    const handOver = vi.fn(async ({ files }: DroppedFiles) => ({
      paths: files.filter((file) => file.name.endsWith(".gp")).map((file) => `/run/files/1/${file.name}`),
      refused: files.some((file) => file.name.endsWith(".txt")) ? [refusal] : [],
    }));
    const served = createDropTarget(gpOnly, run, handOver);
    // their names show only at the drop, so any such drag lights the highlight
    await served.enter([], true);
    expect(served.highlight.get()).toBe(true);
    const dropped = { files: [new File(["x"], "notes.txt"), new File(["gp"], "song.gp")], entries: [] };
    await served.drop([], dropped);
    expect(served.highlight.get()).toBe(false);
    expect(handOver).toHaveBeenCalledWith(dropped);
    expect(run).toHaveBeenCalledWith({ folders: [], files: ["/run/files/1/song.gp"], refused: [refusal] });
    // a drop of nothing importable still gets its refusal; paths of the drag's own go as they are
    await served.drop([], { files: [new File(["x"], "notes.txt")], entries: [] });
    expect(run).toHaveBeenLastCalledWith({ folders: [], files: [], refused: [refusal] });
    await served.drop(["/home/me/b.gp"], dropped);
    expect(handOver).toHaveBeenCalledTimes(2);
    expect(run).toHaveBeenLastCalledWith({ folders: [], files: ["/home/me/b.gp"] });

    // in the window every drop has paths: files without are nothing to show or take
    const windowed = createDropTarget(gpOnly, run);
    await windowed.enter([], true);
    expect(windowed.highlight.get()).toBe(false);
    await windowed.drop([], dropped);
    expect(run).toHaveBeenCalledTimes(3);
  });

  it("reads local paths from the drag's file URIs", () => {
    expect(
      dragPaths(
        fakeData([
          "# a comment",
          "file:///home/me/Rock%20Songs",
          "file://localhost/home/me/caf%C3%A9.gp5",
          "https://example.invalid/x.gp",
          "file://elsewhere/share/y.gp",
          "",
        ]),
      ),
    ).toEqual(["/home/me/Rock Songs", "/home/me/café.gp5"]);
    expect(dragPaths(null)).toEqual([]);
  });
});

describe("the window's drop overlay", () => {
  const imported = vi.fn(async () => {});
  let undo: () => void = () => {};

  beforeEach(() => {
    resetBackend();
    imported.mockClear();
    backend.answers.set("library_path_kinds", ({ paths }: Record<string, unknown>) =>
      (paths as string[]).map((p) => (p.endsWith("/Rock") ? "folder" : "file")),
    );
    undo = provideImport("tab", imported);
  });
  afterEach(() => undo());

  it("shows on the Tabs screen while files or folders are over the window, and imports the drop", async () => {
    backend.answers.set("library_path_kinds", ({ paths }: Record<string, unknown>) =>
      (paths as string[]).map((p) => (p.endsWith("/Rock") ? "folder" : p.includes("gone") ? "other" : "file")),
    );
    renderInApp(<ImportDropOverlay destination="tabs" />);
    // what is neither file nor folder is nothing to drop; a text file is, to be refused by name
    fire("dragenter", ["file:///m/gone"]);
    await act(async () => {});
    expect(screen.queryByRole("status", { name: "Drop to import tabs" })).toBeNull();
    fire("dragleave");
    fire("dragenter", ["file:///m/notes.txt"]);
    await screen.findByRole("status", { name: "Drop to import tabs" });
    fire("dragleave");
    fire("dragenter", ["file:///m/Rock", "file:///m/notes.txt"]);
    const overlay = await screen.findByRole("status", { name: "Drop to import tabs" });
    expect(overlay.textContent).toContain("Guitar Pro 3 to 8: .gp3, .gp4, .gp5, .gpx and .gp");
    // crossing into a child element is no new drag
    fire("dragenter", ["file:///m/Rock"], document.body);
    fire("dragleave", [], document.body);
    expect(screen.getByRole("status", { name: "Drop to import tabs" })).toBeTruthy();
    expect(fire("dragover", ["file:///m/Rock"]).defaultPrevented).toBe(true);
    const drop = fire("drop", ["file:///m/Rock", "file:///m/notes.txt"]);
    expect(drop.defaultPrevented).toBe(true);
    expect(screen.queryByRole("status")).toBeNull();
    await vi.waitFor(() =>
      expect(imported).toHaveBeenCalledWith(
        {
          folders: ["/m/Rock"],
          files: [],
          refused: [{ name: "notes.txt", reason: "isn’t a Guitar Pro file Quavelin can read.", folder: false }],
        },
        "drop",
      ),
    );
  });

  it("takes no drops on a screen without imports", async () => {
    renderInApp(<ImportDropOverlay destination="today" />);
    fire("dragenter", ["file:///m/a.gp"]);
    fire("drop", ["file:///m/a.gp"]);
    await act(async () => {});
    expect(screen.queryByRole("status")).toBeNull();
    expect(backend.callsOf("library_path_kinds")).toEqual([]);
    expect(imported).not.toHaveBeenCalled();
  });
});
