// Starting the tab worker loads alphaTab into it, about half a second. A screen that is about to
// open a tab starts one while its own code is still arriving, and the first opening takes it, so
// that the two loads run side by side rather than one after the other.

// What is kept of a started worker until an opening takes it.
export interface EndableWorker {
  terminate(): void;
  onerror: ((event: ErrorEvent) => unknown) | null;
}

export function newTabWorker(): Worker {
  return new Worker(new URL("../tabWorker.ts", import.meta.url), { type: "module", name: "tab" });
}

// A started worker no opening took is let go after this long, as the openings' own kept one is.
export const warmWorkerMs = 30_000;

export interface WarmWorkers<W extends EndableWorker> {
  warm(): void;
  take(): W | null;
}

export function warmWorkers<W extends EndableWorker>(spawn: () => W, keepMs = warmWorkerMs): WarmWorkers<W> {
  let started: W | null = null;
  let failed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const end = (worker: W | null) => {
    try {
      worker?.terminate();
    } catch {
      // a worker that cannot be ended is let go all the same
    }
  };
  return {
    warm() {
      if (started) return;
      try {
        started = spawn();
      } catch {
        // the opening starts its own and reports what fails
        return;
      }
      failed = false;
      // an error before any opening took it would reach no one: the opening starts its own
      started.onerror = () => {
        failed = true;
      };
      timer = setTimeout(() => {
        end(started);
        started = null;
      }, keepMs);
    },
    take() {
      clearTimeout(timer);
      const worker = started;
      started = null;
      if (worker === null) return null;
      worker.onerror = null;
      if (!failed) return worker;
      end(worker);
      return null;
    },
  };
}

// The page's own: nothing is started where there are no workers (the tests' documents).
const pageWarm = warmWorkers(newTabWorker);

export function warmTabWorker(): void {
  if (typeof Worker !== "undefined") pageWarm.warm();
}

export function takeWarmTabWorker(): Worker | null {
  return pageWarm.take();
}
