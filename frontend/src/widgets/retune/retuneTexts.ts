// The words of the retune choices: how far a tab moves, what each way does and what it costs.
import type { Retuning } from "../../bridge/records";
import { retunePlan, type Counts, type RetuneTrack, type RetuneWay } from "../../features/playback/tab";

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

const sameStrings = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((s, i) => s === b[i]);

function namesText(names: readonly string[]): string {
  return names.length < 2 ? (names[0] ?? "") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

// The dialog's note when the stored retuning belongs to tracks of another tuning than the shown
// track's: a new retuning lets them go, and they play their own tuning again (moved by the new
// shift). Nothing when they end as the stored retuning left them.
export function tuningBackNote({
  tracks,
  names,
  audible,
  shown,
  stored,
  next,
  tuningName,
}: {
  tracks: readonly RetuneTrack[];
  names: readonly string[];
  audible: ReadonlySet<number>;
  shown: number;
  stored: Retuning | null;
  next: Retuning | null;
  tuningName: (strings: readonly number[]) => string;
}): string | null {
  const owner = stored ? tracks[stored.track] : undefined;
  const track = tracks[shown];
  if (!stored || !owner || !track || owner.percussion || owner.strings.length === 0) return null;
  const sameTuning = (t: RetuneTrack) => t.capo === owner.capo && sameStrings(t.strings, owner.strings);
  if (sameTuning(track)) return null;
  const shift = next?.shift ?? 0;
  const before = retunePlan([...tracks], stored).tracks;
  const going = tracks
    .map((t, i) => ({ t, i }))
    .filter(({ t, i }) => !t.percussion && audible.has(i) && sameTuning(t))
    .filter(({ t, i }) => {
      const was = before[i];
      if (was?.kind !== "placed") return true;
      // after the new retuning they play the file's frets on their strings moved by the shift
      const kept =
        was.capo === t.capo &&
        sameStrings(
          was.strings,
          t.strings.map((s) => s + shift),
        ) &&
        was.notes.every((n, k) => n !== null && n.string === t.notes[k]!.string && n.fret === t.notes[k]!.fret);
      return !kept;
    });
  if (going.length === 0) return null;
  const tuning = `${tuningName(owner.strings.map((s) => s + shift))}${owner.capo > 0 ? ` · Capo ${owner.capo}` : ""}`;
  const who = `${namesText(going.map(({ i }) => names[i]?.trim() || `Track ${i + 1}`))} ${going.length === 1 ? "goes" : "go"} back to`;
  return shift === 0 ? `${who} ${tuning}.` : `${who} the file's frets, in ${tuning}.`;
}
