// Reading a tab and building its performance, the tab worker's work. A damaged file can make the
// reader or the MIDI generator work for hours or fill the memory: off the page, the page stays
// responsive while it runs; budgets of work, which no machine's speed changes, refuse a tab too
// large to play; and a reader that never ends is ended by the page's guard (openTabFile.ts).
// The worker sends the page what it read, so that an opening reads the file once.
import type { model } from "@coderline/alphatab";
import type { Retuning } from "../../../bridge/records";
import { readGuitarPro, type EncodingGuess } from "../../../score/guitarPro";
import { sendableScore, type SentScore } from "../../../score/scoreTransfer";
import type { TabModel } from "../../../score/tabModel";
import { errorText } from "../../../services/log";
import { PerformanceTooLargeError, type Performance } from "..";
import { buildPerformance } from "../midi";
import { readTabRetuned, type RetunePlan, type RetuneTrack } from "./retune";
import { audibleTracks } from "./tabTracks";

type Score = model.Score;

export interface TabBudget {
  // the file's size, and the bars (of every staff) and the notes read from it
  bytes: number;
  bars: number;
  notes: number;
  // played bars, their beats (all tracks'), and MIDI events
  passes: number;
  beats: number;
  events: number;
}

// Far above any real tab (the longest songs have a few thousand bars over all their tracks, and
// hours of music at any tempo are 5,000 played bars), and a few seconds of work for the slowest
// machine on the largest tab they let through.
export const tabBudget: TabBudget = {
  bytes: 64 * 1024 * 1024,
  bars: 100_000,
  notes: 1_000_000,
  passes: 5000,
  beats: 1_000_000,
  events: 2_000_000,
};

export class TabTooLargeError extends Error {
  constructor(why: string) {
    super(`the tab is too large to play: ${why}`);
    this.name = "TabTooLargeError";
  }
}

function checkSize(bytes: Uint8Array, budget: TabBudget): void {
  if (bytes.length > budget.bytes) throw new TabTooLargeError(`its file is over ${budget.bytes} bytes`);
}

function checkRead(score: Score, budget: TabBudget): void {
  let bars = 0;
  let notes = 0;
  for (const track of score.tracks)
    for (const staff of track.staves) {
      bars += staff.bars.length;
      if (bars > budget.bars) throw new TabTooLargeError(`it holds more than ${budget.bars} bars`);
      for (const bar of staff.bars) for (const voice of bar.voices) for (const beat of voice.beats) notes += beat.notes.length;
      if (notes > budget.notes) throw new TabTooLargeError(`it holds more than ${budget.notes} notes`);
    }
}

// What the page needs to draw the tab, sent ahead of its performance.
export interface DrawableTab {
  model: TabModel;
  tracks: RetuneTrack[];
  plan: RetunePlan | null;
  // the tracks that sound, as `audibleTracks` tells them
  audible: number[];
}

export interface OpenedParts {
  performance: Performance;
  score: SentScore;
}

export const sameBytes = (a: Uint8Array, b: Uint8Array): boolean => {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
};

// The worker's reader: it keeps the last score it read as the file gave it, for the next job on
// the same bytes (an import's reading is followed by the opening of that file).
export class TabReader {
  private kept: { bytes: Uint8Array; score: Score } | null = null;

  constructor(private readonly guess: EncodingGuess) {}

  async read(bytes: Uint8Array): Promise<Score> {
    if (this.kept && sameBytes(this.kept.bytes, bytes)) return this.kept.score;
    // the old score goes before a new one is read, not after
    this.kept = null;
    const score = await readGuitarPro(bytes, this.guess);
    this.kept = { bytes, score };
    return score;
  }

  forget(): void {
    this.kept = null;
  }

  // A score the caller changes: it is no longer the file's as read.
  async take(bytes: Uint8Array): Promise<Score> {
    const score = await this.read(bytes);
    this.kept = null;
    return score;
  }

  async open(
    bytes: Uint8Array,
    retuning: Retuning | null,
    budget: TabBudget,
    drawable: (tab: DrawableTab) => void,
  ): Promise<OpenedParts> {
    checkSize(bytes, budget);
    // a retuning changes the score it is given; without one the kept score serves unchanged
    const { score, model, tracks, plan } = await readTabRetuned(async () => {
      const read = retuning ? await this.take(bytes) : await this.read(bytes);
      checkRead(read, budget);
      return read;
    }, retuning);
    const audible = audibleTracks(score);
    drawable({ model, tracks, plan, audible: [...audible] });
    const performance = buildPerformance(score, audible, budget);
    return { performance, score: sendableScore(score) };
  }
}

// Told by "cmd": alphaTab, loaded in a worker, listens to its messages too and reads that field.
// Every message carries its job's id, as one worker serves many jobs in turn.
export type ToTabWorker = { job: number } & (
  | { cmd: "tab.open"; bytes: Uint8Array; retuning: Retuning | null; budget: TabBudget }
  // an import's reading: the song's names only, or its whole score
  | { cmd: "tab.names"; bytes: Uint8Array }
  | { cmd: "tab.score"; bytes: Uint8Array }
  | { cmd: "tab.encoding"; answer: string }
  | { cmd: "tab.noEncoding"; message: string }
  // no job: the kept score goes
  | { cmd: "tab.forget" }
);

export type FromTabWorker = { job: number } & (
  | { kind: "encoding"; sample: Uint8Array }
  | { kind: "drawable"; tab: DrawableTab }
  | ({ kind: "opened" } & OpenedParts)
  | { kind: "names"; title: string; artist: string }
  | { kind: "score"; score: SentScore }
  | { kind: "refused"; tooLarge: boolean; message: string }
);

export interface TabWorkerScope {
  postMessage(message: FromTabWorker): void;
  onmessage: ((event: { data: ToTabWorker }) => void) | null;
}

// The worker's side: one job at a time, asking the page for the text encoding on the way, since
// only the page reaches the back end.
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
  const reader = new TabReader(guess);
  scope.onmessage = ({ data }) => {
    if (data.cmd === "tab.forget") return reader.forget();
    if (data.cmd === "tab.encoding" || data.cmd === "tab.noEncoding") {
      // an answer meant for an earlier job is not this one's
      if (data.job !== job) return;
      const waiting = answer;
      answer = null;
      waiting?.(data);
      return;
    }
    job = data.job;
    const id = job;
    let work: Promise<FromTabWorker>;
    if (data.cmd === "tab.open")
      work = reader
        .open(data.bytes, data.retuning, data.budget, (tab) => scope.postMessage({ job: id, kind: "drawable", tab }))
        .then((parts) => ({ job: id, kind: "opened", ...parts }));
    else if (data.cmd === "tab.names")
      work = reader.read(data.bytes).then((score) => ({ job: id, kind: "names", title: score.title, artist: score.artist }));
    else work = reader.read(data.bytes).then((score) => ({ job: id, kind: "score", score: sendableScore(score) }));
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
