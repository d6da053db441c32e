import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetBackend } from "../test/backend";
import { renderInApp } from "../test/render";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { KeyHints } = await import("./key-hints");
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
