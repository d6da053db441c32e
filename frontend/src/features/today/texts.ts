// The lines Today writes under an item's name.
import type { Exercise, ExerciseContent, Tab } from "../../bridge/records";
import { barsText } from "../library";

const noteNames = ["C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"];

export function contentLine(content: ExerciseContent): string {
  switch (content.type) {
    case "tab":
      // An exercise counts its bars from 1, where a tab's loop counts them from 0.
      return content.bars ? barsText(content.bars.first - 1, content.bars.last - 1) : "Whole tab";
    case "chordChange":
      return content.chords.join(" → ");
    case "scale":
      return `${noteNames[((content.root % 12) + 12) % 12]} ${content.pattern} · ${content.tuning}`;
    case "custom":
      return "";
  }
}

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
