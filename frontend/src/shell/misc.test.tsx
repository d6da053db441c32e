import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("./bridge", async () => (await import("../test/backend")).bridgeMock());

const { KeyHints } = await import("./KeyHints");
const { DeviceLostNotice } = await import("./DeviceLostNotice");
const { setKeyHints, keyHints } = await import("./settings");
const { zoomIn, zoomOut, zoomReset, setZoomMenu } = await import("./window");
const { blockedSource } = await import("./boot");
const query = await import("./query");
const { resetQueryClient } = query;
const { platformKey } = await import("./platform");

beforeEach(() => {
  resetBackend();
  resetQueryClient();
  setKeyHints(true);
});

describe("the key hints bar", () => {
  const hints = [{ keys: ["Command+F"], label: "Find" }];

  it("writes each chord for the platform and hides itself through its button", async () => {
    const user = userEvent.setup();
    query.queryClient.setQueryData(platformKey, "windows");
    renderInApp(<KeyHints hints={hints} />);
    expect(screen.getByText("Ctrl+F")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Hide keyboard shortcuts" }));
    expect(keyHints.get()).toBe(false);
    expect(document.querySelector("[data-key-hints]")).toBeNull();
    expect(window.localStorage.getItem("quavelin.keyHints")).toBe("false");
  });

  it.each([
    ["on, with no hints", true, [], false, 0],
    ["on, with no hints but room kept", true, [], true, 1],
    ["off, with room kept", false, hints, true, 0],
  ])("%s draws %i bars", (_, on, list, keepRoom, bars) => {
    setKeyHints(on);
    renderInApp(<KeyHints hints={list} keepRoom={keepRoom} />);
    expect(document.querySelectorAll("[data-key-hints]")).toHaveLength(bars);
    if (bars) expect(screen.getByRole("button", { name: "Hide keyboard shortcuts" })).toBeTruthy();
  });
});

describe("the device-lost notice", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps the latest notice on screen for six seconds after it arrived", async () => {
    vi.useFakeTimers();
    renderInApp(<DeviceLostNotice />);
    await act(async () => undefined);
    act(() => backend.emit("audio-notice", { kind: "lost", device: "USB Headphones" }));
    expect(screen.getByRole("status").textContent).toBe("USB Headphones disconnected - playback paused");
    act(() => vi.advanceTimersByTime(4000));
    act(() => backend.emit("audio-notice", { kind: "lost", device: "Speakers" }));
    act(() => vi.advanceTimersByTime(5900));
    expect(screen.getByRole("status").textContent).toBe("Speakers disconnected - playback paused");
    act(() => vi.advanceTimersByTime(100));
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("zoom", () => {
  it.each([
    [zoomIn, 1, 1.1],
    [zoomIn, 1.2, 1.3],
    [zoomIn, 1.3, 1.3],
    [zoomOut, 0.8, 0.7],
    [zoomOut, 0.7, 0.7],
    [zoomOut, 1.1, 1],
  ])("%o of %d gives %d", (step, from, to) => {
    expect(step(from)).toBe(to);
  });

  it("resets to actual size and tells the menu what can still be done", () => {
    expect(zoomReset()).toBe(1);
    setZoomMenu(true, 1.3);
    setZoomMenu(false, 1);
    expect(backend.callsOf("set_zoom_menu")).toEqual([
      { enabled: true, canIn: false, canOut: true },
      { enabled: false, canIn: false, canOut: false },
    ]);
  });
});

describe("policy violations", () => {
  it.each([
    ["inline", "inline"],
    ["eval", "eval"],
    ["https://tracker.example/x.js", "https:"],
    ["data:image/png;base64,AA", "data:"],
    ["", "something unnamed"],
    ["Inline", "something unnamed"],
  ])("a blocked %j is named %s", (uri, named) => {
    expect(blockedSource(uri)).toBe(named);
  });
});
