// Opening or importing a tab without letting its file freeze the page: the tab worker reads it
// (and, to open it, builds its performance) within a budget, and the page ends the worker when
// the time is up.
// alphaTab's score does not cross to the page (its objects are not plain data), so once the worker
// proved the file safe the page reads it again, which the budget keeps short, and takes the
// worker's performance as it is.
import type { Retuning } from "../../bridge/records";
import type { model } from "@coderline/alphatab";
import { askTabEncoding, readGuitarPro, type EncodingGuess } from "../../score/guitarPro";
import { errorText } from "../../services/log";
import type { Performance } from "../playback";
import { type FromTabWorker, serveTabWorker, tabBudget, type TabBudget, TabTooLargeError, type ToTabWorker } from "./prepareTab";
import { readTabRetuned, type Retuned } from "./retune";

export interface TabWorker {
  postMessage(message: ToTabWorker): void;
  terminate(): void;
  onmessage: ((event: { data: FromTabWorker }) => void) | null;
  onerror: ((event: { message?: string }) => void) | null;
}

export type OpenedTab = Retuned & { performance: Performance };

export interface OpenOptions {
  spawn?: () => TabWorker;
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

export function spawnTabWorker(): TabWorker {
  if (typeof Worker === "undefined") return inPageTabWorker();
  return new Worker(new URL("./tabWorker.ts", import.meta.url), { type: "module", name: "tab" }) as unknown as TabWorker;
}

type Done = Extract<FromTabWorker, { kind: "prepared" | "checked" }>;

// One piece of the worker's work, ended when its time is up. The guess it resolves with gives the
// page's own reading the worker's encoding answer, without asking again.
function offPage(
  work: (budget: TabBudget) => ToTabWorker,
  { spawn = spawnTabWorker, guess = askTabEncoding, budget = tabBudget, graceMs = 1000 }: OpenOptions,
): Promise<{ done: Done; guess: EncodingGuess }> {
  return new Promise((resolve, reject) => {
    let worker: TabWorker | null = null;
    let done = false;
    let told: Promise<string> | null = null;
    const finish = (settle: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      try {
        worker?.terminate();
      } finally {
        settle();
      }
    };
    const timer = setTimeout(
      () => finish(() => reject(new TabTooLargeError("preparing it took too long"))),
      budget.timeMs + graceMs,
    );
    try {
      const started = spawn();
      worker = started;
      started.onmessage = ({ data }) => {
        if (done) return;
        if (data.kind === "encoding") {
          const asked = guess(data.sample);
          told = asked;
          asked.then(
            (answer) => !done && started.postMessage({ cmd: "tab.encoding", answer }),
            (e: unknown) => !done && started.postMessage({ cmd: "tab.noEncoding", message: errorText(e) }),
          );
        } else if (data.kind === "refused") {
          finish(() => reject(data.tooLarge ? new TabTooLargeError(data.message) : new Error(data.message)));
        } else {
          // the page's reading asks no more than the worker's did, and gets the same answer
          const again: EncodingGuess = (sample) => told ?? guess(sample);
          finish(() => resolve({ done: data, guess: again }));
        }
      };
      started.onerror = (event) =>
        finish(() => reject(new Error(`the tab worker failed${event.message ? `: ${event.message}` : ""}`)));
      started.postMessage(work(budget));
    } catch (e) {
      finish(() => reject(e));
    }
  });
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
