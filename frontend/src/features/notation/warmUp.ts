// The page's first score runs the layout's code cold and measures each of its texts in the
// interface font for the first time. In idle time, once the Tabs screen's code is here, the page
// lays out a small score of its own in both views, in slices, so the person's first tab finds the
// code warm and the common texts (fret numbers, rests, tempo) measured.
import { warmScore } from "../../score/warmScore";
import { toTabModel } from "../../score/tabModel";
import { layoutSteps, viewsOf } from "./layout";
import type { Line } from "./elements";
import { runInSlices } from "./slices";
import { measureText } from "./textMeasure";

// The lines it laid out, or none when the small score could not be read or laid out.
export function warmUpLayout(width = 900): Promise<Line[]> {
  return new Promise((resolve) => {
    let steps: Iterator<unknown, Line[]>;
    try {
      const model = toTabModel(warmScore());
      steps = (function* () {
        const lines: Line[] = [];
        for (const [index, track] of model.tracks.entries())
          for (const notation of ["tab", "notes"] as const)
            lines.push(...(yield* layoutSteps(model, index, width, measureText, viewsOf(track, notation))));
        return lines;
      })();
    } catch {
      return resolve([]);
    }
    runInSlices(steps, (outcome) => resolve(outcome.ok ? outcome.value : []));
  });
}
