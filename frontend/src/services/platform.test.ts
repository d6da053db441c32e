import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, Rejection, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { chordText, currentPlatform, currentSystemName, fetchPlatform, logicalModifiers, copyModifier, isPrimaryPress } =
  await import("./platform");
const { resetQueryClient } = await import("../bridge/query");
const { resetLogFold } = await import("./log");

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  resetLogFold();
});

describe("chord texts", () => {
  it.each([
    ["Control+Command+S", "Ctrl+Alt+S", "⌃⌘S"],
    ["Shift+Command+N", "Ctrl+Shift+N", "⇧⌘N"],
    ["Option+↑", "Alt+↑", "⌥↑"],
    ["Command++", "Ctrl++", "⌘+"],
    ["Command+−", "Ctrl+−", "⌘−"],
    ["Control+Option+X", "Alt+X", "⌃⌥X"],
    ["Command+", "Command+", "Command+"],
    ["Backspace", "Backspace", "⌫"],
    ["Return", "Enter", "Return"],
    ["Shift+Option+Control+Command+K", "Ctrl+Alt+Shift+K", "⌃⌥⇧⌘K"],
  ])("%s is %s on Windows and %s on macOS", (chord, windows, mac) => {
    expect(chordText(chord, "windows")).toBe(windows);
    expect(chordText(chord, "macos")).toBe(mac);
  });
});

describe("the platform answer", () => {
  it.each([
    ["windows", "windows", "Windows"],
    ["linux", "windows", "Linux"],
    ["macos", "macos", "macOS"],
  ])("%s gives %s keys without a warning", async (answer, platform, system) => {
    backend.answers.set("platform", answer);
    await expect(fetchPlatform()).resolves.toBe(platform);
    expect(currentPlatform()).toBe(platform);
    expect(currentSystemName()).toBe(system);
    expect(backend.callsOf("plugin:log|log")).toEqual([]);
  });

  it.each([
    [{ os: "beos" }, 'the Mac\'s keys: the app shell named {"os":"beos"}'],
    ["Windows", 'the Mac\'s keys: the app shell named "Windows"'],
    [null, "the Mac's keys: the app shell named null"],
    [new Rejection("Command platform not found"), "the Mac's keys: Command platform not found"],
  ])("%j falls back to macOS with one warning", async (answer, warning) => {
    backend.answers.set("platform", answer);
    await expect(fetchPlatform()).resolves.toBe("macos");
    expect(backend.callsOf("plugin:log|log")).toEqual([{ level: 4, message: warning, location: "platform" }]);
  });

  it("is macOS while nothing is cached", () => {
    expect(currentPlatform()).toBe("macos");
  });
});

describe("modifiers", () => {
  const press = { metaKey: true, altKey: false, shiftKey: true, ctrlKey: false };
  it("map the main shortcut key per platform", () => {
    expect(logicalModifiers(press, "macos")).toEqual({ meta: true, alt: false, shift: true, ctrl: false });
    expect(logicalModifiers(press, "windows")).toEqual({ meta: false, alt: false, shift: true, ctrl: true });
    expect(copyModifier({ ...press, ctrlKey: true }, "windows")).toBe(true);
    expect(copyModifier({ ...press, ctrlKey: true }, "macos")).toBe(false);
  });

  it.each([
    [0, false, "macos", true],
    [0, true, "macos", false],
    [0, true, "windows", true],
    [2, false, "windows", false],
  ] as const)("button %i with Control %s on %s is a primary press: %s", (button, ctrlKey, platform, primary) => {
    expect(isPrimaryPress({ button, ctrlKey }, platform)).toBe(primary);
  });
});
