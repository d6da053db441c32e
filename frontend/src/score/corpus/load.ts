// Reading the notation corpus in Node (tests and benchmarks): the committed files of this folder,
// imported as the app imports them.
import { readFileSync } from "node:fs";
import type { model } from "@coderline/alphatab";
import { importScoreWith } from "../guitarPro";
import { corpusSongs } from "./songs";

export interface CorpusEntry {
  file: string;
  holds: string;
  bytes: Uint8Array;
  score: model.Score;
}

export function corpusBytes(file: string): Uint8Array {
  return new Uint8Array(readFileSync(new URL(`./${file}`, import.meta.url)));
}

// Every corpus file read afresh (scores are changed by retuning, so none is shared).
export function loadCorpus(): CorpusEntry[] {
  return corpusSongs.map(({ file, holds }) => {
    const bytes = corpusBytes(file);
    return { file, holds, bytes, score: importScoreWith(bytes, "windows-1252").score };
  });
}
