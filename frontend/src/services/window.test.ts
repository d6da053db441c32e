import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { zoomIn, zoomOut, zoomReset, setZoomMenu } = await import("./window");

beforeEach(() => {
  resetBackend();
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
