// Opening or importing a tab without letting its file freeze the page: the tab worker reads it
// (and, to open it, builds its performance) within budgets of work, and sends the page what it
// read, so the file is read once. The page's only clock is a guard far above any real tab's
// reading, for a reader that never ends; it ends the worker and says the tab took too long.
import type { model } from "@coderline/alphatab";
import { listen } from "../../../bridge/bridge";
import type { Id, Retuning } from "../../../bridge/records";
import { askTabEncoding, type EncodingGuess } from "../../../score/guitarPro";
import { receivedScore } from "../../../score/scoreTransfer";
import { errorText, logError } from "../../../services/log";
import type { Performance } from "..";
import {
  type DrawableTab,
  type FromTabWorker,
  sameBytes,
  serveTabWorker,
  tabBudget,
  type TabBudget,
  TabTooLargeError,
  type ToTabWorker,
} from "./prepareTab";
import type { Retuned } from "./retune";
import { newTabWorker, takeWarmTabWorker } from "./worker/warmWorker";

export { TabTooLargeError, type DrawableTab };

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
  // the guard's time, when not the page's
  guardMs?: number;
  // ends the reading, which then fails with `TabReadingCancelled`
  signal?: AbortSignal;
}

export class TabTooSlowError extends Error {
  constructor(ms: number) {
    super(`the tab took longer than ${Math.round(ms / 1000)} s to read`);
    this.name = "TabTooSlowError";
  }
}

export class TabReadingCancelled extends Error {
  constructor() {
    super("the tab's reading was cancelled");
    this.name = "TabReadingCancelled";
  }
}

// A minute: real tabs are read in seconds even on a slow, busy machine. The browser tests shorten
// it through the host's test controls, which send "tab-read-guard" {ms}; no other host sends it.
const defaultGuardMs = 60_000;
let guardMs = defaultGuardMs;
let guardHeard = false;
function pageGuardMs(): number {
  if (!guardHeard) {
    guardHeard = true;
    listen("tab-read-guard", (payload) => {
      const ms = (payload as { ms?: unknown } | null)?.ms;
      guardMs = typeof ms === "number" && ms > 0 ? ms : defaultGuardMs;
    }).catch((error: unknown) => logError("tab reading", error));
  }
  return guardMs;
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

type Job =
  | { cmd: "tab.open"; bytes: Uint8Array; retuning: Retuning | null; budget: TabBudget }
  | { cmd: "tab.names"; bytes: Uint8Array }
  | { cmd: "tab.score"; bytes: Uint8Array };
type Done = Extract<FromTabWorker, { kind: "opened" | "names" | "score" }>;
type JobOptions = OpenOptions & { drawable?: (tab: DrawableTab) => void };

// One piece of the worker's work, ended by the guard or a cancel; told by `ended` whether the
// worker must go (stuck or failing) or may take the next job.
function runJob(
  worker: TabWorker,
  job: number,
  work: Job,
  { guess = askTabEncoding, guardMs, signal, drawable }: JobOptions,
  ended: (broken: boolean) => void,
): Promise<Done> {
  return new Promise((resolve, reject) => {
    let done = false;
    const guard = guardMs ?? pageGuardMs();
    const finish = (broken: boolean, settle: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", cancel);
      try {
        ended(broken);
      } finally {
        settle();
      }
    };
    const timer = setTimeout(() => finish(true, () => reject(new TabTooSlowError(guard))), guard);
    const cancel = () => finish(true, () => reject(new TabReadingCancelled()));
    if (signal?.aborted) return cancel();
    signal?.addEventListener("abort", cancel);
    // a job given up by the guard may still answer from a worker not yet gone: its id is not this one's
    worker.onmessage = ({ data }) => {
      if (done || data.job !== job) return;
      if (data.kind === "encoding") {
        guess(data.sample).then(
          (answer) => !done && worker.postMessage({ job, cmd: "tab.encoding", answer }),
          (e: unknown) => !done && worker.postMessage({ job, cmd: "tab.noEncoding", message: errorText(e) }),
        );
      } else if (data.kind === "drawable") {
        drawable?.(data.tab);
      } else if (data.kind === "refused") {
        finish(false, () => reject(data.tooLarge ? new TabTooLargeError(data.message) : new Error(data.message)));
      } else {
        finish(false, () => resolve(data));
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
  run(work: (budget: TabBudget) => Job, options?: JobOptions): Promise<Done>;
  // starts the kept worker ahead of its first job, so that alphaTab loads meanwhile
  warm(): void;
  dispose(): void;
}

function endWorker(worker: TabWorker): void {
  try {
    worker.terminate();
  } catch {
    // a worker that cannot be ended is let go all the same
  }
}

// Starting a worker loads alphaTab again, half a second or more, and the kept worker holds the
// score it read last, so one worker is kept for job after job and replaced only once it was ended
// (by the guard or a cancel) or failed. A job that comes while the kept worker is busy (an opening
// overtaken by the next) gets a worker of its own for the time. With `idleMs`, after that long
// without work the kept worker is let go, or (`forget`) only drops the score it holds.
export function tabWorkers(
  spawn: () => TabWorker = spawnTabWorker,
  idleMs: number | null = null,
  onIdle: "end" | "forget" = "end",
): TabWorkers {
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
    warm() {
      try {
        kept ??= spawn();
      } catch {
        // the first job starts its own and reports what fails
      }
    },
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
        else if (idleMs !== null)
          idle = setTimeout(() => (onIdle === "end" ? dispose() : worker.postMessage({ job: 0, cmd: "tab.forget" })), idleMs);
      });
    },
  };
}

// The page's openings and imports share one worker, kept warm for the next import or opening: an
// opening right after an import finds the file read already, and after a while without work the
// worker lets the score go.
export const pageTabWorkers = tabWorkers(spawnTabWorker, 30_000, "forget");

// The given workers, or for a given `spawn` workers of this job's alone.
async function offPage(work: (budget: TabBudget) => Job, options: JobOptions): Promise<Done> {
  if (options.workers) return options.workers.run(work, options);
  if (!options.spawn) return pageTabWorkers.run(work, options);
  const own = tabWorkers(options.spawn);
  try {
    return await own.run(work, options);
  } finally {
    own.dispose();
  }
}

// An import's reading of a tab: the song's own title and artist (the worker keeps the score).
export async function readTabNames(bytes: Uint8Array, options: OpenOptions = {}): Promise<{ title: string; artist: string }> {
  const done = await offPage(() => ({ cmd: "tab.names", bytes }), options);
  if (done.kind !== "names") throw new Error("the tab worker answered another question");
  return { title: done.title, artist: done.artist };
}

// An import's reading that needs the whole score (an exercise's form).
export async function readTabOffPage(bytes: Uint8Array, options: OpenOptions = {}): Promise<model.Score> {
  const done = await offPage(() => ({ cmd: "tab.score", bytes }), options);
  if (done.kind !== "score") throw new Error("the tab worker answered another question");
  return receivedScore(done.score);
}

// An opening started before the screen asks for it: an import starts the opening of the file it is
// about to open while the library takes the file and the Tabs screen comes up, so that the worker
// builds the model and the performance meanwhile, and the screen takes the bytes from here rather
// than reading the library's copy again. One is kept at a time, and let go when no screen took it.
interface Ahead {
  bytes: Uint8Array;
  id: Id | null;
  opened: Promise<OpenedTab>;
  drawable: DrawableTab | null;
  hear: ((tab: DrawableTab) => void) | null;
  abort: AbortController;
  timer?: ReturnType<typeof setTimeout>;
}
let ahead: Ahead | null = null;
const aheadKeptMs = 30_000;

function letAheadGo(which: Ahead): void {
  clearTimeout(which.timer);
  if (ahead === which) ahead = null;
}

export interface OpeningAhead {
  // the imported tab whose screen will take the opening
  keepFor(id: Id): void;
  drop(): void;
}

export function openAhead(bytes: Uint8Array): OpeningAhead {
  if (ahead) letAheadGo(ahead);
  const abort = new AbortController();
  const mine: Ahead = { bytes, id: null, drawable: null, hear: null, abort, opened: Promise.resolve(null as never) };
  mine.opened = openTabFile(bytes, null, {
    signal: abort.signal,
    drawable: (tab) => {
      mine.drawable = tab;
      mine.hear?.(tab);
    },
  });
  // a failure is the taker's to report; one no screen took is nobody's
  mine.opened.catch(() => undefined);
  mine.timer = setTimeout(() => letAheadGo(mine), aheadKeptMs);
  ahead = mine;
  return {
    keepFor: (id) => {
      mine.id = id;
    },
    drop: () => letAheadGo(mine),
  };
}

// The bytes of a tab whose opening was started ahead, for its screen to open with.
export function bytesOpenedAhead(id: Id): Uint8Array | null {
  return ahead && ahead.id === id ? ahead.bytes : null;
}

// The opening started ahead for these bytes, taken by the first opening that asks for the same.
function takeAhead(bytes: Uint8Array, retuning: Retuning | null, options: JobOptions): Promise<OpenedTab> | null {
  const found = ahead;
  if (!found || retuning !== null || options.spawn || options.workers || options.budget || !sameBytes(found.bytes, bytes))
    return null;
  letAheadGo(found);
  const { signal, drawable } = options;
  if (signal?.aborted) found.abort.abort();
  else signal?.addEventListener("abort", () => found.abort.abort(), { once: true });
  if (drawable) {
    if (found.drawable) {
      const tab = found.drawable;
      queueMicrotask(() => drawable(tab));
    } else found.hear = drawable;
  }
  return found.opened;
}

// `drawable` hears of the model before the performance and the score follow, so the score can be
// drawn while the rest is made.
export async function openTabFile(
  bytes: Uint8Array,
  retuning: Retuning | null,
  options: OpenOptions & { drawable?: (tab: DrawableTab) => void } = {},
): Promise<OpenedTab> {
  const started = takeAhead(bytes, retuning, options);
  if (started) return started;
  let drawn: DrawableTab | null = null;
  const done = await offPage((budget) => ({ cmd: "tab.open", bytes, retuning, budget }), {
    ...options,
    drawable: (tab) => {
      drawn = tab;
      options.drawable?.(tab);
    },
  });
  const tab = drawn as DrawableTab | null;
  if (done.kind !== "opened" || !tab) throw new Error("the tab worker answered another question");
  return {
    score: receivedScore(done.score),
    model: tab.model,
    tracks: tab.tracks,
    plan: tab.plan,
    performance: done.performance,
  };
}

export type TabReadProblem = "tooLarge" | "tooSlow" | "cancelled" | "unsupported";

// What a failed reading tells the person: too large to play, too long to read, cancelled, or a
// file that does not read.
export function readProblemOf(error: unknown): TabReadProblem {
  if (error instanceof TabTooLargeError) return "tooLarge";
  if (error instanceof TabTooSlowError) return "tooSlow";
  if (error instanceof TabReadingCancelled) return "cancelled";
  return "unsupported";
}
