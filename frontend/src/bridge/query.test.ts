// @vitest-environment jsdom
import { QueryObserver } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, fakeInvoke, resetBackend } from "../test/backend";

vi.mock("./bridge", async () => (await import("../test/backend")).bridgeMock());

const query = await import("./query");
const { libraryListError, followLibraryChanges, importMutation, libraryMutation, refreshClockedOnFocus, runMutation } = query;

beforeEach(() => {
  resetBackend();
  fakeInvoke.mockClear();
  query.resetQueryClient();
});

function observe(queryKey: readonly unknown[], queryFn: () => Promise<unknown>) {
  const observer = new QueryObserver(query.queryClient, { queryKey, queryFn });
  const stop = observer.subscribe(() => undefined);
  return { observer, stop };
}

describe("keeping library data current", () => {
  it("refetches shown library lists on library-changed, and marks hidden ones for later", async () => {
    await followLibraryChanges();
    let tabsAnswer = 1;
    const tabs = observe(["library", "tabs"], async () => tabsAnswer++);
    await vi.waitFor(() => expect(tabs.observer.getCurrentResult().data).toBe(1));
    await query.queryClient.fetchQuery({ queryKey: ["library", "clocked", "history"], queryFn: async () => "old" });

    backend.emit("library-changed");
    await vi.waitFor(() => expect(tabs.observer.getCurrentResult().data).toBe(2));
    expect(query.queryClient.getQueryState(["library", "clocked", "history"])?.isInvalidated).toBe(true);
    tabs.stop();
  });

  it("leaves changes that can't be followed to its caller, which logs them", async () => {
    const { fakeListen } = await import("../test/backend");
    fakeListen.mockRejectedValueOnce("no events here");
    await expect(followLibraryChanges()).rejects.toBe("no events here");
    expect(backend.callsOf("plugin:log|log")).toEqual([]);
  });

  it("refreshes the date-dependent queries on focus, but not the others", async () => {
    const stopFocus = refreshClockedOnFocus();
    const week = vi.fn(async () => "week");
    const tabs = vi.fn(async () => "tabs");
    const a = observe(["library", "clocked", "week"], week);
    const b = observe(["library", "tabs"], tabs);
    await vi.waitFor(() => expect(a.observer.getCurrentResult().data).toBe("week"));
    await vi.waitFor(() => expect(b.observer.getCurrentResult().data).toBe("tabs"));
    window.dispatchEvent(new Event("focus"));
    await vi.waitFor(() => expect(week).toHaveBeenCalledTimes(2));
    expect(tabs).toHaveBeenCalledTimes(1);
    a.stop();
    b.stop();
    stopFocus();
  });

  it("lets an event's payload replace the cached value", async () => {
    await query.followEventIntoQuery("update-state", ["update", "state"]);
    backend.emit("update-state", { kind: "installed", version: "1.0.0" });
    expect(query.queryClient.getQueryData(["update", "state"])).toEqual({ kind: "installed", version: "1.0.0" });
  });
});

describe("library changes that fail", () => {
  it("show the reason under the refreshed list until the list changes again", async () => {
    let names = ["Old"];
    const tabs = observe(["library", "tabs"], async () => [...names]);
    await vi.waitFor(() => expect(tabs.observer.getCurrentResult().data).toEqual(["Old"]));
    const rename = libraryMutation("tabs", "rename", async () => {
      throw "a name can't be blank";
    });
    await expect(runMutationKept(rename)).rejects.toThrow("a name can't be blank");
    const state = () => query.queryClient.getQueryState(["library", "tabs"])!;
    expect(libraryListError("tabs", state())).toBe("a name can't be blank");
    expect(libraryListError("exercises", { dataUpdatedAt: 0, error: null })).toBeNull();

    await new Promise((resolve) => setTimeout(resolve, 2));
    names = ["New"];
    await query.queryClient.invalidateQueries({ queryKey: ["library", "tabs"] });
    expect(libraryListError("tabs", state())).toBeNull();
    tabs.stop();
  });

  // The back end sends a failed change's "library-changed" before its answer, but the two travel
  // apart: the event may come first or last. A list renders again only when what it read of its
  // query changed (as useQuery tracks it), so the reloads must bring the failure, though they read
  // the same list, and the late event's reload must not hide it.
  it.each([
    ["its event comes before its answer", true],
    ["its event comes after its answer", false],
  ])("show the newest failure when %s, until a later change reloads the list", async (_, eventFirst) => {
    await followLibraryChanges();
    let reads = 0;
    const observer = new QueryObserver(query.queryClient, {
      queryKey: ["library", "tabs"],
      queryFn: async () => (++reads, ["Tab"]),
    });
    const shown: (string | null)[] = [];
    const render = () => shown.push(libraryListError("tabs", observer.trackResult(observer.getCurrentResult())));
    const stop = observer.subscribe(render);
    await vi.waitFor(() => expect(observer.getCurrentResult().fetchStatus).toBe("idle"));
    render();
    const remove = libraryMutation("tabs", "delete", async () => {
      if (eventFirst) backend.emit("library-changed");
      throw "library file: Is a directory";
    });
    await expect(runMutation(remove, undefined)).rejects.toThrow("library file: Is a directory");
    if (!eventFirst) backend.emit("library-changed");
    await vi.waitFor(() => expect(observer.getCurrentResult().fetchStatus).toBe("idle"));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(shown.at(-1)).toBe("library file: Is a directory");

    const before = reads;
    backend.emit("library-changed");
    await vi.waitFor(() => expect(reads).toBe(before + 1));
    await vi.waitFor(() => expect(shown.at(-1)).toBeNull());
    stop();
  });

  it("falls back to the list's own error", () => {
    expect(libraryListError("tabs", { dataUpdatedAt: 0, error: "the library is closed" })).toBe("the library is closed");
  });

  it("imports run one after another, in the order they started", async () => {
    const order: string[] = [];
    let releaseFirst!: () => void;
    const first = importMutation("tabs", async () => {
      order.push("first started");
      await new Promise<void>((resolve) => (releaseFirst = resolve));
      order.push("first done");
    });
    const second = importMutation("exercises", async () => {
      order.push("second started");
    });
    const a = runMutation(first, undefined);
    const b = runMutation(second, undefined);
    await vi.waitFor(() => expect(order).toEqual(["first started"]));
    releaseFirst();
    await Promise.all([a, b]);
    expect(order).toEqual(["first started", "first done", "second started"]);
  });
});

// Like runMutation, but the failed mutation stays in the cache, as one run by a component does.
async function runMutationKept<T>(options: ReturnType<typeof libraryMutation<T, unknown>>) {
  const mutation = query.queryClient.getMutationCache().build(query.queryClient, options as Parameters<typeof runMutation>[0]);
  return mutation.execute(undefined);
}
