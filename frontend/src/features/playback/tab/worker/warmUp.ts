// A fresh worker's first reading runs alphaTab's importer, its zip and XML reading and our model
// and performance code cold, two to five times slower than the next reading. The worker reads a
// small tab of its own as soon as it starts, in the idle time before any file is chosen, so the
// person's first tab is read by warm code.
import { exporter } from "@coderline/alphatab";
import { quietSettings } from "../../../../score/settings";
import { warmScore } from "../../../../score/warmScore";
import { TabReader, tabBudget } from "../prepareTab";

// True once the small tab was read through to its performance; a warm-up that fails leaves only
// the first reading as slow as it was.
export async function warmUpReader(): Promise<boolean> {
  try {
    const settings = quietSettings();
    const bytes = new exporter.Gp7Exporter().export(warmScore(settings), settings);
    let drawn = false;
    const opened = await new TabReader(() => Promise.resolve("windows-1252")).open(bytes, null, tabBudget, () => {
      drawn = true;
    });
    return drawn && opened.performance.passes.length > 0;
  } catch {
    return false;
  }
}
