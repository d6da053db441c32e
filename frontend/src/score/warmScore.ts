// A small score of our own for warming code up before the person's first tab: two tracks, a
// repeat, a tempo change and the common effects, the paths a real tab takes.
import { importer, type model, type Settings } from "@coderline/alphatab";
import { quietSettings } from "./settings";

const warmTex = `\\title "Warm" \\tempo 100 .
\\track "Lead" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
\\ro 3.6.8 5.5.8 (5.5 7.4).4 {tempo 120} 7.3{h}.8 9.3.8 r.4 | \\rc 2 0.1{b (0 4)}.2 3.2{v}.4 x.3.4 |
\\track "Bass" \\staff {tabs} \\tuning (G2 D2 A1 E1) .
3.4.4 3.4.4 5.3.2 | 0.4.1 |`;

export function warmScore(settings: Settings = quietSettings()): model.Score {
  return importer.ScoreLoader.loadAlphaTex(warmTex, settings);
}
