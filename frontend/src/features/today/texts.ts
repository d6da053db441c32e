// The lines Today writes under an item's name.
import type { Exercise, ExerciseContent, Tab } from "../../bridge/records";
import { barsText } from "../library";

// The catalogues that name chords, scales and tunings are not part of the start's chunk: Today
// loads them when an exercise needs them (./contentNames), and the line waits for them.
export interface ContentNames {
  chord(id: string): string | undefined;
  // the root and the scale's name, as in "A Minor Pentatonic"
  scale(root: number, pattern: string): string | undefined;
  // none while the user tunings load, or for a tuning nothing names
  tuning(id: string, strings: readonly number[] | undefined): string | undefined;
}

// An empty line while the names an exercise needs have not arrived.
export function contentLine(content: ExerciseContent, names: ContentNames | null): string {
  switch (content.type) {
    case "tab":
      // An exercise counts its bars from 1, where a tab's loop counts them from 0.
      return content.bars ? barsText(content.bars.first - 1, content.bars.last - 1) : "Whole tab";
    case "chordChange":
      return names ? content.chords.map((id) => names.chord(id) ?? id).join(" → ") : "";
    case "scale": {
      if (!names) return "";
      const scale = names.scale(content.root, content.pattern);
      const tuning = names.tuning(content.tuning, content.strings);
      return scale === undefined ? "" : tuning === undefined ? scale : `${scale} · ${tuning}`;
    }
    case "custom":
      return "";
  }
}

export const needsNames = (content: ExerciseContent): boolean => content.type === "chordChange" || content.type === "scale";

export function loopBars(tab: Tab): string | null {
  const bars = tab.practice.loopOn ? tab.practice.loopBars : null;
  return bars ? barsText(bars[0], bars[1]) : null;
}

export function tabLine(tab: Tab): string {
  return [tab.artist.trim(), loopBars(tab)].filter(Boolean).join(" · ");
}

export function exerciseKindOf(exercise: Exercise): ExerciseContent["type"] {
  return exercise.content.type;
}
