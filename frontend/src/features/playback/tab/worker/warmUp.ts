// A fresh worker's first reading runs alphaTab's importer, its zip and XML reading and our model
// and performance code cold, two to five times slower than the next reading. The worker reads a
// small tab of its own as soon as it starts, in the idle time before any file is chosen, so the
// person's first tab is read by warm code.
import { exporter, importer, LogLevel, Settings } from "@coderline/alphatab";
import { TabReader, tabBudget } from "../prepareTab";

// Two tracks, a repeat, a tempo change and the common effects: the paths a real tab takes.
const warmTab = `\\title "Warm" \\tempo 100 .
\\track "Lead" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
\\ro 3.6.8 5.5.8 (5.5 7.4).4 {tempo 120} 7.3{h}.8 9.3.8 r.4 | \\rc 2 0.1{b (0 4)}.2 3.2{v}.4 x.3.4 |
\\track "Bass" \\staff {tabs} \\tuning (G2 D2 A1 E1) .
3.4.4 3.4.4 5.3.2 | 0.4.1 |`;

// True once the small tab was read through to its performance; a warm-up that fails leaves only
// the first reading as slow as it was.
export async function warmUpReader(): Promise<boolean> {
  try {
    const settings = new Settings();
    settings.core.logLevel = LogLevel.None;
    const bytes = new exporter.Gp7Exporter().export(importer.ScoreLoader.loadAlphaTex(warmTab, settings), settings);
    let drawn = false;
    const opened = await new TabReader(() => Promise.resolve("windows-1252")).open(bytes, null, tabBudget, () => {
      drawn = true;
    });
    return drawn && opened.performance.passes.length > 0;
  } catch {
    return false;
  }
}
