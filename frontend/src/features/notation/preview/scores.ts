// Generated scores for the notation's browser test and benchmarks: tab only, tab with standard
// notation, a drum track, a two-staff piano track, guitar notes full of playing marks and a tab
// full of playing effects.
import { importer, LogLevel, Settings } from "@coderline/alphatab";
import { defaultTabStyle, toTabModel, type TabModel } from "../../../score/tabModel";
import type { Pass } from "../cursor";
import { barLength } from "../beams";
import type { View } from "../staffTypes";

export type ScoreName = "tab" | "tabStandard" | "drums" | "piano" | "marks" | "effects";

function repeat(bar: (i: number) => string, n: number): string {
  return Array.from({ length: n }, (_, i) => bar(i)).join(" | ");
}

const riffs = [
  "0.6.8 3.6.8 5.5.8 3.6.8 0.6.8 3.6.8 5.5.4",
  "(0.6 2.5 2.4).4 (0.6 2.5 2.4).8 5.3{h}.8 7.3.8 5.3.8 7.2.4",
  "12.1{nh}.4 5.2{g}.8 0.3{x}.8 3.3.16 5.3.16 7.3.16 5.3.16 3.3.4",
  "5.3.8{tu 3} 7.3.8{tu 3} 8.3.8{tu 3} 7.2.2 r.4",
];
// legato, slides, ghost notes, graces, strums, bends, tuplets, dynamics, tremolo, ottava, and the
// vibrato, trill and whammy bar that follow the beats
const marked = [
  "5.3{h}.8 7.3.8 5.3{h}.8 3.3.8 5.3{ss}.4 7.3{g}.4",
  "3.3.8{gr} 5.3.4 (5.3 5.2 5.1).4{ad} (5.3 5.2 5.1).4{bu} 7.3{b (0 4)}.4",
  "5.3.8{tu 3} 7.3.8{tu 3} 8.3.8{tu 3} 7.2.4{tu 3} 5.2.4{tu 3} 3.2.4{tu 3} 5.3{b (0 4 4 0)}.4",
  "7.3.4{dy pp cre} 7.3.4{cre} 7.3.4{tp 8} 12.1.4{ot 8va}",
  "0.5{sib}.4 (5.3{g} 5.2{g}).4 5.3{sou}.4 (3.3{t} 2.2).4{tp 16}",
  "3.3.1{tp 8}",
  "5.3{v}.4 5.3{tr 7 16}.4 0.6.4{tb (0 -4 0)} 3.3.4",
];
// bends, hammer-ons and slides, brushes and whammy bar, a trill, a held note, graces and tremolo
const effects = [
  "5.3{b (0 4)}.4 -.3{b (4 0)}.4 7.2{b (0 2)}.4 (5.3{b (0 4)} 5.2{b (0 2)}).4",
  "5.3{h}.8 7.3{h}.8 5.3.8 3.3{ss}.8 5.3.8 7.3{sl}.8 9.3.4",
  "(0.6 2.5 2.4 1.3).4{bd} (0.6 2.5 2.4 1.3).4{bu} 0.6.4{tb (0 -4 0)} 0.6.4{tb (0 4 4)}",
  "5.3{tr 7 16}.2 3.4.4 3.3.4",
  "0.1.4 -.3.4 3.5{sib}.8 3.4{sou}.8 5.3{v}.4",
  "12.2{b (0 4 4 0)}.4 3.6{gr}.16 5.6.4 5.6.8{tu 3} 7.6.8{tu 3} 8.6.8{tu 3} 3.3.4{tp 16}",
];
const melody = ["c4.8 d4 e4 f4 g4.4 a4", "(c4 e4 g4).2 f#4.4 b3.4", "e4.8 d4.16 c4 b3.4 a3.2", "g3.1"];

export function scoreTex(name: ScoreName, bars: number): string {
  switch (name) {
    case "tab":
    case "tabStandard":
      return `\\title "Riffs" \\tempo 100 .\n\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .\n${repeat((i) => riffs[i % riffs.length]!, bars)}`;
    case "marks":
      return `\\track "Guitar" \\staff {score tabs} \\tuning (E4 B3 G3 D3 A2 E2) .\n${repeat((i) => marked[i % marked.length]!, bars)}`;
    case "effects":
      return `\\title "Effects" \\tempo 90 .\n\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .\n${repeat((i) => effects[i % effects.length]!, bars)}`;
    case "drums":
      return `\\track "Drums" \\instrument percussion \\staff {score} \\articulation defaults .\n${repeat(
        (i) =>
          i % 4 === 3
            ? "(KickHit CrashHighHit).4 (SnareHit).4 (KickHit).8 (KickHit).8 (SnareHit).4"
            : "(KickHit HiHatClosed).8 (HiHatClosed).8 (SnareHit HiHatClosed).8 (HiHatClosed).8 (KickHit HiHatClosed).8 (KickHit HiHatClosed).8 (SnareHit HiHatClosed).8 (HiHatOpen).8",
        bars,
      )}`;
    case "piano":
      return `\\track "Piano" \\staff {score} \\tuning piano .\n${repeat((i) => melody[i % melody.length]!, bars)}\n\\staff {score} \\clef F4 .\n${repeat(
        (i) => (i % 2 === 0 ? "c2.2 g2.2" : "(f1 c2).2 (g1 d2).2"),
        bars,
      )}`;
  }
}

export function scoreModel(name: ScoreName, bars: number): TabModel {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const model = toTabModel(importer.ScoreLoader.loadAlphaTex(scoreTex(name, bars), settings));
  // dynamics and hairpins show only with the default style
  return name === "marks" ? { ...model, style: defaultTabStyle } : model;
}

export function scoreViews(name: ScoreName): View[] {
  switch (name) {
    case "tab":
    case "effects":
      return [{ kind: "tab", staff: 0 }];
    case "tabStandard":
      return [
        { kind: "standard", staff: 0 },
        { kind: "tab", staff: 0 },
      ];
    case "drums":
      return [{ kind: "percussion", staff: 0 }];
    case "marks":
      return [{ kind: "standard", staff: 0 }];
    case "piano":
      return [
        { kind: "standard", staff: 0 },
        { kind: "standard", staff: 1 },
      ];
  }
}

// Each written bar played once, in order: the passes a preview plays its cursor over.
export function writtenPasses(model: TabModel): Pass[] {
  return model.masterBars.map((mb) => ({ bar: mb.index, start: mb.start, end: mb.start + barLength(mb) }));
}
