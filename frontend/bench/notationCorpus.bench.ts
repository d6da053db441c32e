// The corpus files (src/score/corpus), first track: our layout and drawing (layoutTrack and every
// line's SVG markup, as the page draws it) beside alphaTab's ScoreRenderer with its SVG engine, warm, in the same run.
// Prints each file's ratio ours / alphaTab (medians) and the worst file.
import { LogLevel, Settings, rendering, type model } from "@coderline/alphatab";
import { bench, describe } from "vitest";
import { loadCorpus } from "../src/score/corpus/load";
import { toTabModel } from "../src/score/tabModel";
import { layoutTrack, viewsOf } from "../src/features/notation/layout";
import { lineMarkup } from "../src/features/notation/LineSvg";
import { fixedMeasure } from "../src/features/notation/testing";
import { scoreTex } from "../src/features/notation/preview/scores";
import { firstScreenBars } from "../src/features/notation/ScoreView";
import { scoreFromTex } from "../src/score/fixtures";

const width = 1000;
const rounds = 31;

type Model = ReturnType<typeof toTabModel>;

function ours(m: Model): number {
  const lines = layoutTrack(m, 0, width, fixedMeasure, viewsOf(m.tracks[0]!, "tab"));
  let chars = 0;
  for (const line of lines) chars += lineMarkup(line).length;
  return chars;
}

function theirs(score: model.Score): number {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  settings.core.engine = "svg";
  settings.core.enableLazyLoading = false;
  settings.core.useWorkers = false;
  // the tab staff alone for a stringed track, as ours draws it
  settings.display.staveProfile = score.tracks[0]!.staves[0]!.isPercussion ? 2 : 3;
  const renderer = new rendering.ScoreRenderer(settings);
  renderer.width = width;
  let chars = 0;
  renderer.partialRenderFinished.on((r) => (chars += typeof r.renderResult === "string" ? r.renderResult.length : 1));
  renderer.renderScore(score, [0]);
  if (chars === 0) throw new Error("alphaTab drew nothing");
  return chars;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

// The two sides alternate run by run, so both meet the same load on a shared machine. A run is
// made ready outside the time: each of ours lays out a model read afresh from the score, as opening
// a track does (the layout keeps some per-track work, bend chains and standard-staff bars, for
// relayouts at another width, and a run on a model laid out before would time such a relayout).
type Run = () => () => unknown;

function timedPair(f: Run, g: Run): [number, number] {
  for (let i = 0; i < 3; i++) {
    f()();
    g()();
  }
  const a: number[] = [];
  const b: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const fr = f();
    let t = performance.now();
    fr();
    a.push(performance.now() - t);
    const gr = g();
    t = performance.now();
    gr();
    b.push(performance.now() - t);
  }
  return [median(a), median(b)];
}

const corpus = loadCorpus();
// Both sides run every file several times first (well under a second), so that the first file's
// figures, like the others', are of code the engine has optimised rather than of its first runs.
for (let i = 0; i < 20; i++)
  for (const c of corpus) {
    ours(toTabModel(c.score));
    theirs(c.score);
  }
const rows = corpus.map((c) => {
  const [a, b] = timedPair(
    () => {
      const m = toTabModel(c.score);
      return () => ours(m);
    },
    () => () => theirs(c.score),
  );
  return { file: c.file, ours: a, theirs: b, ratio: a / b };
});
const worst = rows.reduce((w, r) => (r.ratio > w.ratio ? r : w));
console.log(
  [
    `corpus, first track at ${width} wide, median of ${rounds} warm runs (ms): ours / alphaTab`,
    ...rows.map(
      (r) => `  ${r.file.padEnd(16)} ${r.ours.toFixed(2).padStart(7)} ${r.theirs.toFixed(2).padStart(7)}  ${r.ratio.toFixed(2)}x`,
    ),
    `  worst: ${worst.file} ${worst.ratio.toFixed(2)}x`,
  ].join("\n"),
);

// A long track's first screen: the lines of its first bars, laid out and drawn before the rest.
const longScore = scoreFromTex(scoreTex("tab", 525));
const firstScreen = (long: Model, bars: number) => {
  const views = viewsOf(long.tracks[0]!, "tab");
  for (const line of layoutTrack(long, 0, width, fixedMeasure, views, bars)) lineMarkup(line);
};
const linesOf = (bars: number) => () => {
  const m = toTabModel(longScore);
  return () => firstScreen(m, bars);
};
const [screen, all] = timedPair(linesOf(firstScreenBars), linesOf(Infinity));
console.log(`525-bar tab track: first screen ${screen.toFixed(1)} ms (goal 100), whole track ${all.toFixed(1)} ms`);

describe(`corpus files, first track, ${width} wide`, () => {
  const runs = { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 };
  const models = corpus.map((c) => toTabModel(c.score));
  bench("layoutTrack and line SVGs, every corpus file", () => models.forEach(ours), runs);
  bench("alphaTab ScoreRenderer (SVG), every corpus file", () => corpus.forEach((c) => theirs(c.score)), runs);
});
