import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { DeviceLostNotice } = await import("./DeviceLostNotice");
const { resetQueryClient } = await import("../bridge/query");

beforeEach(() => {
  resetBackend();
  resetQueryClient();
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
