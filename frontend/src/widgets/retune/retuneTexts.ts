// The words of the retune choices: how far a tab moves, what each way does and what it costs.
import type { Counts, RetuneWay } from "../../features/playback/tab";

export function stepsText(shift: number): string {
  const n = Math.abs(shift);
  const size = n === 1 ? "a half step" : n === 2 ? "a whole step" : `${n} half steps`;
  return `${size} ${shift > 0 ? "higher" : "lower"}`;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function wayLabel(way: RetuneWay): string {
  switch (way.kind) {
    case "sameFrets":
      return "Same frets";
    case "samePitch":
      return "Same pitch";
    case "movedToFit":
      return capitalised(stepsText(way.shift));
    case "original":
      return "Original";
  }
}

export function countSentences(counts: Counts): string {
  const sentences: string[] = [];
  const say = (n: number, one: string, many: string) => {
    if (n > 0) sentences.push(`${n} ${n === 1 ? "note" : "notes"} ${n === 1 ? one : many}`);
  };
  say(counts.up, "lies too low and sounds an octave higher.", "lie too low and sound an octave higher.");
  say(counts.down, "lies too high and sounds an octave lower.", "lie too high and sound an octave lower.");
  say(counts.out, "finds no free string and is left out.", "find no free string and are left out.");
  return sentences.length > 0 ? sentences.join(" ") : "Every note fits.";
}

export function wayDescription(way: RetuneWay): string {
  switch (way.kind) {
    case "sameFrets":
      return `The whole tab sounds ${stepsText(way.shift)}.`;
    case "samePitch":
      return `The frets change. ${countSentences(way.counts)}`;
    case "movedToFit":
      return `Every note fits. The whole tab sounds ${stepsText(way.shift)}, and the frets change.`;
    case "original":
      return "The tab's own tuning.";
  }
}

export const everyNoteFits = (counts: Counts) => counts.up + counts.down + counts.out === 0;

// The details' lines under a retuned track's tuning: what the file had and what the retune cost.
export function retunedLines(original: string, originalCapo: number, shift: number, counts: Counts | null): string[] {
  const lines = [`Original: ${original}${originalCapo > 0 ? ` · Capo ${originalCapo}` : ""}`];
  if (shift !== 0) lines.push(`Sounds ${stepsText(shift)}`);
  if (counts) {
    const line = (n: number, what: string) => {
      if (n > 0) lines.push(`${n} ${n === 1 ? "note" : "notes"}${what}`);
    };
    line(counts.up, " an octave higher");
    line(counts.down, " an octave lower");
    line(counts.out, " left out");
  }
  return lines;
}
