import { afterEach, describe, expect, it, vi } from "vitest";
import { warmWorkers, type EndableWorker } from "./warmWorker";

function fakeWorker() {
  return { terminate: vi.fn(), onerror: null } as EndableWorker & { terminate: ReturnType<typeof vi.fn> };
}

describe("a tab worker started ahead", () => {
  afterEach(() => vi.useRealTimers());

  it("is started once, kept until the first opening takes it, and started anew after", () => {
    vi.useFakeTimers();
    const spawn = vi.fn(fakeWorker);
    const warm = warmWorkers(spawn);
    warm.warm();
    warm.warm();
    expect(spawn).toHaveBeenCalledTimes(1);
    // the page's, started in idle time, waits for the first choice however late it comes
    vi.advanceTimersByTime(3_600_000);
    const first = warm.take();
    expect(first).toBe(spawn.mock.results[0]?.value);
    expect(first?.onerror).toBeNull();
    expect(warm.take()).toBeNull();
    warm.warm();
    expect(spawn).toHaveBeenCalledTimes(2);
    expect(first?.terminate).not.toHaveBeenCalled();
  });

  it("is ended when no opening takes it in time, or when it failed before one did", () => {
    vi.useFakeTimers();
    const spawn = vi.fn(fakeWorker);
    const warm = warmWorkers(spawn, 1000);
    warm.warm();
    vi.advanceTimersByTime(1000);
    expect(spawn.mock.results[0]?.value.terminate).toHaveBeenCalledOnce();
    expect(warm.take()).toBeNull();

    warm.warm();
    const failing = spawn.mock.results[1]?.value as EndableWorker & { terminate: ReturnType<typeof vi.fn> };
    failing.onerror?.({ message: "the script did not load" } as ErrorEvent);
    expect(warm.take()).toBeNull();
    expect(failing.terminate).toHaveBeenCalledOnce();
    // the failure is not carried over to the next one
    warm.warm();
    expect(warm.take()).toBe(spawn.mock.results[2]?.value);
  });

  it("leaves the opening to start its own when starting one throws", () => {
    const warm = warmWorkers(() => {
      throw new Error("no workers here");
    });
    expect(() => warm.warm()).not.toThrow();
    expect(warm.take()).toBeNull();
  });

  it("is not started again for the page once an opening asked for one, whichever came first", async () => {
    const made: unknown[] = [];
    vi.stubGlobal(
      "Worker",
      class {
        onerror = null;
        constructor() {
          made.push(this);
        }
        terminate() {}
      },
    );
    vi.resetModules();
    try {
      const page = await import("./warmWorker");
      page.warmTabWorker();
      expect(page.takeWarmTabWorker()).toBe(made[0]);
      // the idle-time loading after the opening: the page keeps the worker it took
      page.warmTabWorker();
      expect(made).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
