// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, fakeInvoke, Rejection, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const routes = await import("./navigation");
const { resetQueryClient } = await import("../bridge/query");
const { parseRoute, readCurrentRoute, leaveTo, setLeaveGuard, routeHref, fetchFeatures, hasFeature } = routes;

beforeEach(() => {
  resetBackend();
  fakeInvoke.mockClear();
  resetQueryClient();
  window.location.hash = "";
});

describe("reading a route", () => {
  it.each([
    ["", "today", []],
    ["#", "today", []],
    ["#/", "today", []],
    ["#/nowhere/abc", "today", []],
    ["#tabs", "tabs", []],
    ["#//tabs//42/", "tabs", ["42"]],
    ["#/tabs/a%20b/c", "tabs", ["a%20b", "c"]],
    ["#/licences", "licences", []],
    ["#/Tabs", "today", []],
  ])("%s gives %s %j", (fragment, destination, rest) => {
    expect(parseRoute(fragment)).toEqual({ destination, rest });
  });

  it("writes addresses that read back to the same route", () => {
    expect(routeHref("tabs", "42")).toBe("#/tabs/42");
    expect(parseRoute(routeHref("exercises", "7", "x"))).toEqual({ destination: "exercises", rest: ["7", "x"] });
  });
});

describe("the feature gate", () => {
  it("shows Today for the store while the marketplace is off, the store once it is on", async () => {
    window.location.hash = "#/store";
    backend.answers.set("features", []);
    await fetchFeatures();
    expect(readCurrentRoute().destination).toBe("today");

    resetQueryClient();
    backend.answers.set("features", ["marketplace", "teleport"]);
    await expect(fetchFeatures()).resolves.toEqual(["marketplace"]);
    expect(hasFeature("marketplace")).toBe(true);
    expect(readCurrentRoute().destination).toBe("store");
  });

  it("a failed feature list hides every gated part and says so", async () => {
    backend.answers.set("features", new Rejection("Command features not found"));
    await expect(fetchFeatures()).resolves.toEqual([]);
    expect(backend.callsOf("plugin:log|log")).toEqual([
      { level: 4, message: "none shown: Command features not found", location: "features" },
    ]);
  });

  it("knows no feature while nothing is cached", () => {
    expect(hasFeature("marketplace")).toBe(false);
  });
});

describe("the leave guard", () => {
  const target = { destination: "tabs" as const, rest: [] };

  it.each([
    ["no guard", null, 1],
    ["a guard that lets go", () => false, 1],
    ["a guard that takes over", () => true, 0],
  ])("with %s, go runs %i times", (_, guard, runs) => {
    const go = vi.fn();
    const remove = guard ? setLeaveGuard(guard) : () => undefined;
    leaveTo(target, go);
    expect(go).toHaveBeenCalledTimes(runs);
    remove();
  });

  it("a second guard replaces the first, whose remover then leaves it in place", () => {
    const first = vi.fn(() => true);
    const second = vi.fn(() => true);
    const removeFirst = setLeaveGuard(first);
    const removeSecond = setLeaveGuard(second);
    removeFirst();
    const go = vi.fn();
    leaveTo(target, go);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(target, go);
    expect(go).not.toHaveBeenCalled();
    removeSecond();
    leaveTo(target, go);
    expect(go).toHaveBeenCalledOnce();
  });
});

describe("the route at start", () => {
  function startWith(type: string) {
    vi.spyOn(performance, "getEntriesByType").mockReturnValue([{ type } as unknown as PerformanceEntry]);
  }

  it.each([
    ["navigate", "#/today"],
    ["reload", "#/tabs/42"],
    ["back_forward", "#/today"],
  ])("after a %s load the address is %s", (type, hash) => {
    window.history.replaceState(null, "", "#/tabs/42");
    startWith(type);
    const heard = vi.fn();
    window.addEventListener("hashchange", heard);
    routes.resetRouteOnStart();
    expect(window.location.hash).toBe(hash);
    window.removeEventListener("hashchange", heard);
    expect(heard).not.toHaveBeenCalled();
  });
});
