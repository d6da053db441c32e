// Opening or importing a tab without letting its file freeze the page: the tab worker reads it
// (and, to open it, builds its performance) within a budget, and the page ends the worker when
// the time is up.
// alphaTab's score does not cross to the page (its objects are not plain data), so once the worker
// proved the file safe the page reads it again, which the budget keeps short, and takes the
// worker's performance as it is.
import type { Retuning } from "../../../bridge/records";
import type { model } from "@coderline/alphatab";
import { askTabEncoding, readGuitarPro, type EncodingGuess } from "../../../score/guitarPro";
import { errorText } from "../../../services/log";
import type { Performance } from "..";
import { type FromTabWorker, serveTabWorker, tabBudget, type TabBudget, TabTooLargeError, type ToTabWorker } from "./prepareTab";
import { readTabRetuned, type Retuned } from "./retune";
import { newTabWorker, takeWarmTabWorker } from "./worker/warmWorker";

export interface TabWorker {
  postMessage(message: ToTabWorker): void;
  terminate(): void;
  onmessage: ((event: { data: FromTabWorker }) => void) | null;
  onerror: ((event: { message?: string }) => void) | null;
}

export type OpenedTab = Retuned & { performance: Performance };

export interface OpenOptions {
  spawn?: () => TabWorker;
  // workers shared across jobs, such as an import's; otherwise the page's, or `spawn`'s for this job
  workers?: TabWorkers;
  guess?: EncodingGuess;
  budget?: TabBudget;
  // past the worker's own budget, for its refusal to arrive before it is ended
  graceMs?: number;
}

// Where there are no workers (the tests' documents), the same work on the page, its messages
// cloned as a worker's would be.
export function inPageTabWorker(): TabWorker {
  let ended = false;
  const scope = {
    onmessage: null as ((event: { data: ToTabWorker }) => void) | null,
    postMessage: (message: FromTabWorker) => {
      const data = structuredClone(message);
      setTimeout(() => !ended && worker.onmessage?.({ data }), 0);
    },
  };
  const worker: TabWorker = {
    onmessage: null,
    onerror: null,
    postMessage: (message) => {
      const data = structuredClone(message);
      setTimeout(() => !ended && scope.onmessage?.({ data }), 0);
    },
    terminate: () => {
      ended = true;
    },
  };
  serveTabWorker(scope);
  return worker;
}

// One started ahead while the screen loaded (see worker/warmWorker.ts), or a new one.
export function spawnTabWorker(): TabWorker {
  if (typeof Worker === "undefined") return inPageTabWorker();
  return (takeWarmTabWorker() ?? newTabWorker()) as unknown as TabWorker;
}

type Done = Extract<FromTabWorker, { kind: "prepared" | "checked" }>;
type Job =
  | { cmd: "tab.prepare"; bytes: Uint8Array; retuning: Retuning | null; budget: TabBudget }
  | { cmd: "tab.check"; bytes: Uint8Array; budget: TabBudget };
type Outcome = { done: Done; guess: EncodingGuess };

// One piece of the worker's work, ended when its time is up; told by `ended` whether the worker
// must go (past its deadline or failing) or may take the next job. The guess it resolves with gives
// the page's own reading the worker's encoding answer, without asking again.
function runJob(
  worker: TabWorker,
  job: number,
  work: Job,
  { guess = askTabEncoding, budget = tabBudget, graceMs = 1000 }: OpenOptions,
  ended: (broken: boolean) => void,
): Promise<Outcome> {
  return new Promise((resolve, reject) => {
    let done = false;
    let told: Promise<string> | null = null;
    const finish = (broken: boolean, settle: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      try {
        ended(broken);
      } finally {
        settle();
      }
    };
    const timer = setTimeout(
      () => finish(true, () => reject(new TabTooLargeError("preparing it took too long"))),
      budget.timeMs + graceMs,
    );
    // a job given up at its deadline may still answer from a worker not yet gone: its id is not this one's
    worker.onmessage = ({ data }) => {
      if (done || data.job !== job) return;
      if (data.kind === "encoding") {
        const asked = guess(data.sample);
        told = asked;
        asked.then(
          (answer) => !done && worker.postMessage({ job, cmd: "tab.encoding", answer }),
          (e: unknown) => !done && worker.postMessage({ job, cmd: "tab.noEncoding", message: errorText(e) }),
        );
      } else if (data.kind === "refused") {
        finish(false, () => reject(data.tooLarge ? new TabTooLargeError(data.message) : new Error(data.message)));
      } else {
        // the page's reading asks no more than the worker's did, and gets the same answer
        const again: EncodingGuess = (sample) => told ?? guess(sample);
        finish(false, () => resolve({ done: data, guess: again }));
      }
    };
    worker.onerror = (event) =>
      finish(true, () => reject(new Error(`the tab worker failed${event.message ? `: ${event.message}` : ""}`)));
    try {
      worker.postMessage({ ...work, job });
    } catch (e) {
      finish(true, () => reject(e));
    }
  });
}

export interface TabWorkers {
  run(work: (budget: TabBudget) => Job, options?: OpenOptions): Promise<Outcome>;
  dispose(): void;
}

function endWorker(worker: TabWorker): void {
  try {
    worker.terminate();
  } catch {
    // a worker that cannot be ended is let go all the same
  }
}

// Starting a worker loads alphaTab again, a tenth of a second or more, so one worker is kept for
// job after job and replaced only once it was ended at a deadline or failed. A job that comes while
// the kept worker is busy (an opening overtaken by the next) gets a worker of its own for the time.
// With `idleMs`, the kept worker is let go after that long without work.
export function tabWorkers(spawn: () => TabWorker = spawnTabWorker, idleMs: number | null = null): TabWorkers {
  let kept: TabWorker | null = null;
  let busy = false;
  let lastJob = 0;
  let idle: ReturnType<typeof setTimeout> | undefined;
  const dispose = () => {
    clearTimeout(idle);
    const worker = kept;
    kept = null;
    busy = false;
    if (worker) endWorker(worker);
  };
  return {
    dispose,
    run(work, options = {}) {
      clearTimeout(idle);
      const reuse = !busy;
      let worker: TabWorker;
      try {
        worker = reuse ? (kept ??= spawn()) : spawn();
      } catch (e) {
        return Promise.reject(e instanceof Error ? e : new Error(errorText(e)));
      }
      if (reuse) busy = true;
      return runJob(worker, ++lastJob, work(options.budget ?? tabBudget), options, (broken) => {
        if (worker !== kept) return endWorker(worker);
        busy = false;
        if (broken) dispose();
        else if (idleMs !== null) idle = setTimeout(dispose, idleMs);
      });
    },
  };
}

// Openings on the page share one worker, let go after a while without one.
const pageWorkers = tabWorkers(spawnTabWorker, 30_000);

// The given workers, or for a given `spawn` workers of this job's alone.
async function offPage(work: (budget: TabBudget) => Job, options: OpenOptions): Promise<Outcome> {
  if (options.workers) return options.workers.run(work, options);
  if (!options.spawn) return pageWorkers.run(work, options);
  const own = tabWorkers(options.spawn);
  try {
    return await own.run(work, options);
  } finally {
    own.dispose();
  }
}

export async function prepareOffPage(
  bytes: Uint8Array,
  retuning: Retuning | null,
  options: OpenOptions = {},
): Promise<{ performance: Performance; guess: EncodingGuess }> {
  const { done, guess } = await offPage((budget) => ({ cmd: "tab.prepare", bytes, retuning, budget }), options);
  if (done.kind !== "prepared") throw new Error("the tab worker answered another question");
  return { performance: done.performance, guess };
}

// An import's reading: proved in the worker within the reading budget, then read again here.
export async function readTabOffPage(bytes: Uint8Array, options: OpenOptions = {}): Promise<model.Score> {
  const { guess } = await offPage((budget) => ({ cmd: "tab.check", bytes, budget }), options);
  return readGuitarPro(bytes, guess);
}

export async function openTabFile(bytes: Uint8Array, retuning: Retuning | null, options?: OpenOptions): Promise<OpenedTab> {
  const { performance, guess } = await prepareOffPage(bytes, retuning, options);
  return { ...(await readTabRetuned(bytes, retuning, guess)), performance };
}
