// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, fakeInvoke, Rejection, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

async function freshSettings(stored: Record<string, string> = {}) {
  window.localStorage.clear();
  for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
  vi.resetModules();
  return import("./settings");
}

beforeEach(() => {
  resetBackend();
  fakeInvoke.mockClear();
});

describe("reading stored settings", () => {
  it.each([
    ["1.7", 1],
    ["-0.2", 0],
    ["abc", 1],
    [null, 1],
    ["0.35", 0.35],
    ["Infinity", 1],
    ["", 1],
  ])("volume %s reads as %d", async (text, value) => {
    const { readVolume } = await import("./settings");
    expect(readVolume(text)).toBe(value);
  });

  it.each([
    ["false", false],
    ["False", true],
    ["true", true],
    [null, true],
  ])("key hints %s reads as %s", async (text, value) => {
    const { readKeyHints } = await import("./settings");
    expect(readKeyHints(text)).toBe(value);
  });

  it.each([
    ['{"railed":true}', true],
    ['{"railed":"true"}', false],
    ["not json", false],
    ["true", false],
    [null, false],
  ])("column %s reads as %s", async (text, value) => {
    const { readRailed } = await import("./settings");
    expect(readRailed(text)).toBe(value);
  });

  it("starts from what storage holds", async () => {
    const s = await freshSettings({
      "quavelin.sidebarCollapsed": "true",
      "quavelin.keyHints": "false",
      "quavelin.volume": "0.4",
    });
    expect([s.sidebarCollapsed.get(), s.keyHints.get(), s.volume.get()]).toEqual([true, false, 0.4]);
  });

  it("runs on defaults when storage throws", async () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    const s = await freshSettings();
    expect([s.sidebarCollapsed.get(), s.keyHints.get(), s.volume.get()]).toEqual([false, true, 1]);
    s.setKeyHints(false);
    expect(s.keyHints.get()).toBe(false);
    getItem.mockRestore();
    setItem.mockRestore();
  });
});

describe("focus mode", () => {
  it("left on at quit is undone as the script loads", async () => {
    const s = await freshSettings({
      "quavelin.focusMode": "true",
      "quavelin.sidebarCollapsed": "true",
      "quavelin.tabsColumn": '{"railed":true,"sort":"nameAZ"}',
      "quavelin.tracksColumn": '{"railed":true}',
      "quavelin.exercisesColumn": '{"railed":true}',
      "quavelin.routinesColumn": '{"railed":true}',
      "quavelin.detailsColumn": '{"railed":true}',
    });
    expect(s.sidebarCollapsed.get()).toBe(false);
    expect(s.focusMode.get()).toBe(false);
    expect(window.localStorage.getItem("quavelin.focusMode")).toBeNull();
    for (const column of [s.tabsListColumn, s.tracksColumn, s.exercisesListColumn, s.routinesListColumn, s.detailsColumn]) {
      expect(column.get()).toBe(false);
    }
    // the list column keeps the rest of its state
    expect(JSON.parse(window.localStorage.getItem("quavelin.tabsColumn")!)).toEqual({ railed: false, sort: "nameAZ" });
  });

  it("on folds the sidebar and five columns, off opens them all, also one railed by hand before", async () => {
    const s = await freshSettings({ "quavelin.detailsColumn": '{"railed":true}' });
    s.setFocusMode(true);
    expect(window.localStorage.getItem("quavelin.focusMode")).toBe("true");
    expect(window.localStorage.getItem("quavelin.sidebarCollapsed")).toBe("true");
    s.setFocusMode(false);
    expect(s.detailsColumn.get()).toBe(false);
    expect(window.localStorage.getItem("quavelin.detailsColumn")).toBe('{"railed":false}');
    expect(window.localStorage.getItem("quavelin.focusMode")).toBeNull();
  });
});

describe("volume", () => {
  it("sends every change to the engine but writes only on commit", async () => {
    const s = await freshSettings({ "quavelin.volume": "0.5" });
    s.changeVolume(0.6);
    s.changeVolume(0.7);
    expect(window.localStorage.getItem("quavelin.volume")).toBe("0.5");
    s.commitVolume();
    expect(window.localStorage.getItem("quavelin.volume")).toBe("0.7");
    expect(backend.callsOf("engine_set_volume")).toEqual([{ volume: 0.6 }, { volume: 0.7 }]);
  });

  it("logs a refused volume under its source and keeps the stored value", async () => {
    const s = await freshSettings({ "quavelin.volume": "0.5" });
    backend.answers.set("engine_set_volume", new Rejection("no audio output"));
    s.applyStoredVolume();
    await vi.waitFor(() =>
      expect(backend.callsOf("plugin:log|log")).toEqual([{ level: 5, message: "no audio output", location: "volume" }]),
    );
    expect(window.localStorage.getItem("quavelin.volume")).toBe("0.5");
  });

  it.each([
    ["nothing stored", {}, []],
    ["a stored full volume", { "quavelin.volume": "1" }, [{ volume: 1 }]],
    ["a stored lower volume", { "quavelin.volume": "0.25" }, [{ volume: 0.25 }]],
  ])("applies %s at start as %j", async (_, stored: Record<string, string>, sent) => {
    const s = await freshSettings(stored);
    s.applyStoredVolume();
    expect(backend.callsOf("engine_set_volume")).toEqual(sent);
  });
});

describe("stores", () => {
  it("notify every subscriber in order, also for the same value, and hold a function once", async () => {
    const { createStore } = await import("./store");
    const store = createStore(1);
    const heard: string[] = [];
    const a = () => heard.push("a");
    store.subscribe(a);
    store.subscribe(a);
    const stopB = store.subscribe(() => heard.push("b"));
    store.set(1);
    stopB();
    store.set(2);
    expect(heard).toEqual(["a", "b", "a"]);
    expect(store.get()).toBe(2);
  });
});
