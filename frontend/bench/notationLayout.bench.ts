// layoutTrack on long tracks (a 1,000-bar 6-string track as tab and as notes, a 1,000-bar
// two-staff piano track), beside alphaTab's own layout and SVG rendering of the same score in the
// same run. Text is measured by a fixed-width stand-in here: the page's cache makes it a lookup.
import { LogLevel, Settings, rendering } from "@coderline/alphatab";
import { bench, describe } from "vitest";
import { scoreTex } from "../src/features/notation/preview/scores";
import { layoutTrack } from "../src/features/notation/layout";
import type { View } from "../src/features/notation/staffTypes";
import { fixedMeasure } from "../src/features/notation/testing";
import { scoreFromTex } from "../src/score/fixtures";
import { toTabModel } from "../src/score/tabModel";

const width = 1200;
const runs = { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 };

function theirs(score: ReturnType<typeof scoreFromTex>, profile: number) {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  settings.core.engine = "svg";
  settings.core.enableLazyLoading = false;
  settings.core.useWorkers = false;
  settings.display.staveProfile = profile;
  const renderer = new rendering.ScoreRenderer(settings);
  renderer.width = width;
  let parts = 0;
  renderer.partialRenderFinished.on(() => (parts += 1));
  renderer.renderScore(score, [0]);
  if (parts === 0) throw new Error("alphaTab drew nothing");
}

// alphaTab's stave profiles: Score 2, Tab 3
const cases: { name: string; tex: string; views: View[]; profile: number }[] = [
  { name: "6-string track as tab", tex: scoreTex("tab", 1000), views: [{ kind: "tab", staff: 0 }], profile: 3 },
  {
    name: "6-string track as notes",
    tex: scoreTex("tab", 1000).replace("\\staff {tabs}", "\\staff {score tabs}"),
    views: [{ kind: "standard", staff: 0 }],
    profile: 2,
  },
  {
    name: "two-staff piano track",
    tex: scoreTex("piano", 1000),
    views: [
      { kind: "standard", staff: 0 },
      { kind: "standard", staff: 1 },
    ],
    profile: 2,
  },
];

for (const c of cases) {
  const score = scoreFromTex(c.tex);
  const model = toTabModel(score);
  describe(`1,000 bars: ${c.name}, ${width} wide`, () => {
    bench("layoutTrack", () => void layoutTrack(model, 0, width, fixedMeasure, c.views), runs);
    bench("alphaTab ScoreRenderer (layout and SVG)", () => theirs(score, c.profile), runs);
  });
}
