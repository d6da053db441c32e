import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { hintsThatFit, KeyHints } = await import("./key-hints");
const { setKeyHints, keyHints } = await import("../services/settings");
const query = await import("../bridge/query");
const { resetQueryClient } = query;
const { platformKey } = await import("../services/platform");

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
    expect(screen.getByText("Ctrl+F", { selector: "kbd" })).toBeTruthy();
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

describe("key hints in a narrow row", () => {
  // hints 100 px wide with 20 px between them, and a "more" button 60 px wide
  it.each([
    ["all, when they fit", [100, 100, 100], 340, 3],
    ["as many as leave room for the button", [100, 100, 100], 339, 2],
    ["one fewer when the button would not fit", [100, 100, 100, 100], 299, 1],
    ["none when not even one fits beside the button", [100, 100], 150, 0],
    ["all before they are measured", null, 10, Number.MAX_SAFE_INTEGER],
  ])("shows %s", (_, widths, room, count) => {
    expect(hintsThatFit(widths, room, 60)).toBe(count);
  });

  afterEach(() => vi.unstubAllGlobals());

  it("shows the hints that fit, whole, and lists every one behind its button", async () => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly report: (entries: { contentRect: { width: number } }[]) => void) {}
        observe() {
          this.report([{ contentRect: { width: 300 } }]);
        }
        disconnect() {}
      },
    );
    const width = vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(100);
    const user = userEvent.setup();
    const labels = ["play / pause", "stop", "tempo", "count-in", "click"];
    renderInApp(<KeyHints hints={labels.map((label) => ({ keys: ["X"], label }))} />);
    const row = document.querySelector("[data-drops-overflow]")!;
    expect([...row.children].map((hint) => hint.textContent)).toEqual(["Xplay / pause"]);
    await user.click(screen.getByRole("button", { name: "4 more keyboard shortcuts" }));
    const list = await screen.findByRole("list", { name: "Keyboard shortcuts" });
    expect([...list.querySelectorAll("li")].map((hint) => hint.textContent)).toEqual(labels.map((label) => `X${label}`));
    width.mockRestore();
  });
});
