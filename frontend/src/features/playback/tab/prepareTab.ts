// Reading a tab and building its performance under a budget, the tab worker's work. A damaged
// file can make a reader or the MIDI generator run for a minute or fill the memory; off the page
// and within the budget, the page stays responsive and such a file is refused instead.
import type { Retuning } from "../../../bridge/records";
import { readGuitarPro, type EncodingGuess } from "../../../score/guitarPro";
import { errorText } from "../../../services/log";
import { PerformanceTooLargeError, type Performance } from "..";
import { buildPerformance } from "../midi";
import { readTabRetuned } from "./retune";
import { audibleTracks } from "./tabTracks";

export interface TabBudget {
  // all of it, after which the page ends the worker
  timeMs: number;
  // the reading alone, which the page does again once the tab proved safe
  readMs: number;
  // played bars, their beats (all tracks'), and MIDI events
  passes: number;
  beats: number;
  events: number;
}

// Hours of music at any tempo, and a second or two of work for the MIDI generator.
export const tabBudget: TabBudget = { timeMs: 4000, readMs: 1500, passes: 5000, beats: 1_000_000, events: 2_000_000 };

export class TabTooLargeError extends Error {
  constructor(why: string) {
    super(`the tab is refused: ${why}`);
    this.name = "TabTooLargeError";
  }
}

// Reads within the budget's reading time, not counting the wait for the page's encoding answer.
async function timedRead<T>(
  read: (guess: EncodingGuess) => Promise<T>,
  guess: EncodingGuess,
  budget: TabBudget,
): Promise<{ read: T; start: number; waited: number }> {
  const start = performance.now();
  let waited = 0;
  const timedGuess: EncodingGuess = async (sample) => {
    const asked = performance.now();
    try {
      return await guess(sample);
    } finally {
      waited += performance.now() - asked;
    }
  };
  const value = await read(timedGuess);
  if (performance.now() - start - waited > budget.readMs) throw new TabTooLargeError("reading it took too long");
  return { read: value, start, waited };
}

// An import's proof: the file reads, and quickly enough for the page to read it again.
export async function checkTab(bytes: Uint8Array, guess: EncodingGuess, budget: TabBudget = tabBudget): Promise<void> {
  await timedRead((timed) => readGuitarPro(bytes, timed), guess, budget);
}

export async function prepareTab(
  bytes: Uint8Array,
  retuning: Retuning | null,
  guess: EncodingGuess,
  budget: TabBudget = tabBudget,
): Promise<Performance> {
  const {
    read: { score },
    start,
    waited,
  } = await timedRead((timed) => readTabRetuned(bytes, retuning, timed), guess, budget);
  return buildPerformance(score, audibleTracks(score), {
    passes: budget.passes,
    beats: budget.beats,
    events: budget.events,
    deadline: start + waited + budget.timeMs,
  });
}

// Told by "cmd": alphaTab, loaded in a worker, listens to its messages too and reads that field.
// Every message carries its job's id, as one worker serves many jobs in turn.
export type ToTabWorker = { job: number } & (
  | { cmd: "tab.prepare"; bytes: Uint8Array; retuning: Retuning | null; budget: TabBudget }
  | { cmd: "tab.check"; bytes: Uint8Array; budget: TabBudget }
  | { cmd: "tab.encoding"; answer: string }
  | { cmd: "tab.noEncoding"; message: string }
);

export type FromTabWorker = { job: number } & (
  | { kind: "encoding"; sample: Uint8Array }
  | { kind: "prepared"; performance: Performance }
  | { kind: "checked" }
  | { kind: "refused"; tooLarge: boolean; message: string }
);

export interface TabWorkerScope {
  postMessage(message: FromTabWorker): void;
  onmessage: ((event: { data: ToTabWorker }) => void) | null;
}

// The worker's side: one preparation or check at a time, asking the page for the text encoding on
// the way, since only the page reaches the back end.
export function serveTabWorker(scope: TabWorkerScope): void {
  let answer: ((message: ToTabWorker) => void) | null = null;
  let job = 0;
  const guess: EncodingGuess = (sample) =>
    new Promise((resolve, reject) => {
      answer = (message) => {
        if (message.cmd === "tab.encoding") resolve(message.answer);
        else reject(new Error(message.cmd === "tab.noEncoding" ? message.message : "no answer"));
      };
      scope.postMessage({ job, kind: "encoding", sample });
    });
  scope.onmessage = ({ data }) => {
    let work: Promise<FromTabWorker>;
    if (data.cmd === "tab.prepare" || data.cmd === "tab.check") job = data.job;
    const id = job;
    if (data.cmd === "tab.prepare")
      work = prepareTab(data.bytes, data.retuning, guess, data.budget).then((performance) => ({
        job: id,
        kind: "prepared",
        performance,
      }));
    else if (data.cmd === "tab.check") work = checkTab(data.bytes, guess, data.budget).then(() => ({ job: id, kind: "checked" }));
    else {
      // an answer meant for an earlier job is not this one's
      if (data.job !== job) return;
      const waiting = answer;
      answer = null;
      waiting?.(data);
      return;
    }
    work
      .then((done) => scope.postMessage(done))
      .catch((e: unknown) => {
        const tooLarge = e instanceof TabTooLargeError || e instanceof PerformanceTooLargeError;
        let message: string;
        try {
          message = errorText(e);
        } catch {
          message = "an error that can't be written";
        }
        scope.postMessage({ job: id, kind: "refused", tooLarge, message });
      });
  };
}
