import { act, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { backend, Rejection } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { blockedSource } = await import("./boot");

describe("the boot", () => {
  it("hooks everything up in order before the first frame, which starts on Today", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    window.history.replaceState(null, "", "#/tabs/42");
    backend.answers.set("platform", "linux");
    backend.answers.set("features", ["marketplace"]);
    backend.answers.set("sharing_state", { available: true, asked: true, errorReports: false, usageStatistics: false });
    backend.answers.set("engine_set_volume", new Rejection("no audio output"));
    const { bootFrontEnd } = await import("./boot");
    await act(async () => bootFrontEnd());

    const order = backend.order;
    const at = (entry: string) => {
      const index = order.indexOf(entry);
      expect(index, entry).toBeGreaterThanOrEqual(0);
      return index;
    };
    expect(order.slice(0, 2)).toEqual(["plugin:log|log", "interface_language"]);
    expect(backend.calls[0]!.args).toEqual({ level: 3, message: `language ${navigator.language}`, location: "interface" });
    expect(at("listen:library-changed")).toBeLessThan(at("listen:update-state"));
    for (const feed of ["listen:update-state", "listen:audio-output", "listen:beats-kit"]) {
      expect(at(feed)).toBeLessThan(at("library_tunings"));
    }
    expect(at("library_tunings")).toBeLessThan(at("features"));
    expect(at("features")).toBeLessThan(at("usage_screen"));
    expect(at("platform")).toBeLessThan(at("usage_screen"));

    expect(window.location.hash).toBe("#/today");
    expect(await screen.findByRole("complementary", { name: "Sidebar" })).toBeTruthy();
    // "linux" keys are those of Windows; the marketplace feature shows the store entry
    expect(screen.getByRole("button", { name: "Collapse sidebar" })).toBeTruthy();
    expect(screen.getByRole("link", { name: /Browse Marketplace/ })).toBeTruthy();
  });

  it("logs uncaught errors and policy violations through the back end", async () => {
    const { bootFrontEnd } = await import("./boot");
    await act(async () => bootFrontEnd());
    backend.calls.length = 0;
    const violation = new Event("securitypolicyviolation") as Event & { effectiveDirective: string; blockedURI: string };
    Object.assign(violation, { effectiveDirective: "connect-src", blockedURI: "https://tracker.example/x" });
    document.dispatchEvent(violation);
    window.dispatchEvent(new ErrorEvent("error", { message: "Script error.", filename: "http://h/a.js", lineno: 3, colno: 9 }));
    // (a summary of the first start's refused volume may come first)
    expect(backend.callsOf("plugin:log|log").filter((entry) => entry.location !== "volume")).toEqual([
      { level: 4, message: "connect-src refused https:", location: "security policy" },
      { level: 5, message: "Script error. at http://h/a.js:3:9", location: "uncaught" },
    ]);
    expect(backend.callsOf("error_report")).toEqual([
      {
        error: {
          source: "error",
          name: "Error",
          message: "Script error.",
          frames: [{ function: "", file: "http://h/a.js", line: 3, column: 9 }],
        },
      },
    ]);
  });
});

describe("followed events", () => {
  it("logs events that can't be followed under their source, and goes on", async () => {
    const { followFeed } = await import("./boot");
    const { followLibraryChanges } = await import("../bridge/query");
    const { fakeListen } = await import("../test/backend");
    backend.calls.length = 0;
    fakeListen.mockRejectedValueOnce("no events here");
    await followFeed(followLibraryChanges, "library", "its changes");
    expect(backend.callsOf("plugin:log|log")).toEqual([
      { level: 5, message: "its changes can't be followed: no events here", location: "library" },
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
