import { describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../test/backend";
import { resetLogFold } from "../../services/log";
import { createTabDropTarget } from "./tabDrops";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const tabsOnly = async (paths: string[]) => {
  const files = paths.filter((p) => p.endsWith(".gp"));
  return files.length > 0 ? { folders: [], files } : null;
};

describe("dropping on the Tabs screen", () => {
  it("shows the overlay only for importable paths, and only for the latest drag", async () => {
    let release: (() => void) | null = null;
    const slow = (paths: string[]) =>
      new Promise<Awaited<ReturnType<typeof tabsOnly>>>((done) => (release = () => void tabsOnly(paths).then(done)));
    const target = createTabDropTarget(slow, vi.fn());
    const first = target.enter(["/a.gp"]);
    target.leave();
    release!();
    await first;
    expect(target.overlay.get()).toBe(false);
    const txt = createTabDropTarget(tabsOnly, vi.fn());
    await txt.enter(["/notes.txt"]);
    expect(txt.overlay.get()).toBe(false);
    await txt.enter(["/notes.txt", "/song.gp"]);
    expect(txt.overlay.get()).toBe(true);
  });

  it("imports only the Guitar Pro files of a drop, and logs a classification that fails", async () => {
    const run = vi.fn(async () => {});
    const target = createTabDropTarget(tabsOnly, run);
    await target.drop(["/notes.txt", "/song.gp"]);
    expect(run).toHaveBeenCalledWith({ folders: [], files: ["/song.gp"] }, "drop");
    await target.drop(["/notes.txt"]);
    expect(run).toHaveBeenCalledTimes(1);
    resetBackend();
    resetLogFold();
    const failing = createTabDropTarget(async () => Promise.reject(new Error("gone")), run);
    await failing.drop(["/x.gp"]);
    expect(backend.callsOf("plugin:log|log").map((c) => [c.level, c.message])).toContainEqual([
      5,
      expect.stringContaining("what was dropped can't be told apart: gone"),
    ]);
  });
});
