// Starting the tab worker loads alphaTab into it, half a second or more. The page starts one in idle
// time after its first frame (and a screen about to open a tab starts one while its own code is
// still arriving), and the first opening or import takes it, so that no choice of a file waits for
// alphaTab to load.

// What is kept of a started worker until an opening takes it.
export interface EndableWorker {
  terminate(): void;
  onerror: ((event: ErrorEvent) => unknown) | null;
}

export function newTabWorker(): Worker {
  return new Worker(new URL("../tabWorker.ts", import.meta.url), { type: "module", name: "tab" });
}

export interface WarmWorkers<W extends EndableWorker> {
  warm(): void;
  take(): W | null;
}

// With `keepMs`, a started worker no opening took is let go after that long; without, it is kept
// until one does, as the openings' own kept worker is.
export function warmWorkers<W extends EndableWorker>(spawn: () => W, keepMs: number | null = null): WarmWorkers<W> {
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
      if (keepMs !== null)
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

// The page's own: nothing is started where there are no workers (the tests' documents). Once an
// opening or import asked for one (and took it, or started its own), the page keeps that worker
// for the next (openTabFile.ts), so a later warming (the idle-time loading, when the opening came
// first) starts none.
const pageWarm = warmWorkers(newTabWorker);
let pageTook = false;

export function warmTabWorker(): void {
  if (typeof Worker !== "undefined" && !pageTook) pageWarm.warm();
}

export function takeWarmTabWorker(): Worker | null {
  pageTook = true;
  return pageWarm.take();
}
