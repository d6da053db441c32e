// Beam spans, beam groups, tuplet labels and beam counts, shared by the tab and standard staves.
import type { TabBeat, TabMasterBar } from "../../score/tabModel";

function split(n: number, ten: boolean): number[] {
  if (n <= 3) return [n];
  if (n === 4) return [2, 2];
  if (n === 10 && ten) return [3, 3, 3, 1];
  if (n % 3 === 0) return Array<number>(n / 3).fill(3);
  if (n % 2 === 0) return Array<number>(n / 2).fill(2);
  const threes = (k: number) => Array<number>(k).fill(3);
  if (n % 3 === 2) return [...threes((n - 2) / 3), 2];
  return [...threes((n - 4) / 3), 2, 2];
}

export function defaultBeaming(num: number, den: number): { unit: number; groups: number[] } {
  const n = num >= 1 && num <= 32 ? num : 1;
  const times = (g: number[], k: number) => g.map((v) => v * k);
  switch (den) {
    case 8:
      return { unit: 8, groups: split(n, true) };
    case 4:
      return { unit: 8, groups: n <= 4 ? Array<number>(n).fill(2) : times(split(n, true), 2) };
    case 2:
      return { unit: 8, groups: n <= 4 ? Array<number>(n).fill(4) : times(split(n, false), 4) };
    case 16:
    case 32: {
      const own = n === 1 || (n % 2 === 1 && n % 3 !== 0) || (den === 16 && n === 9);
      return { unit: own ? den : 8, groups: split(n, false) };
    }
    default: {
      const fixed = [[8], [4, 4, 4, 4], [8, 8, 4, 4], [8, 8, 8, 8]];
      return { unit: 8, groups: n <= 4 ? fixed[n - 1]! : times(split(n, false), 8) };
    }
  }
}

export function barLength(mb: Pick<TabMasterBar, "timeSignature">): number {
  return (mb.timeSignature.num * 3840) / mb.timeSignature.den;
}

// Boundaries in ticks from the bar's start: 0, the running sums below the bar length, the length.
export function beamSpans(mb: Pick<TabMasterBar, "timeSignature" | "beaming">): number[] {
  const { unit, groups } = mb.beaming ?? defaultBeaming(mb.timeSignature.num, mb.timeSignature.den);
  const length = barLength(mb);
  const out = [0];
  let sum = 0;
  for (const g of groups) {
    sum += (g * 3840) / unit;
    if (sum >= length) break;
    out.push(sum);
  }
  out.push(length);
  return out;
}

function spanOf(spans: number[], start: number): number {
  let i = 0;
  while (i + 1 < spans.length - 1 && spans[i + 1]! <= start) i++;
  return i;
}

const plainTuplets = new Set(["2:3", "3:2", "4:6", "5:4", "6:4", "7:4", "9:8", "10:8", "11:8", "12:8", "13:8"]);

export function tupletLabel(t: { num: number; den: number }): string {
  return plainTuplets.has(`${t.num}:${t.den}`) ? `${t.num}` : `${t.num}:${t.den}`;
}

export function beamCount(duration: number): number {
  if (duration < 8) return 0;
  // the usual values without a logarithm
  switch (duration) {
    case 8:
      return 1;
    case 16:
      return 2;
    case 32:
      return 3;
    case 64:
      return 4;
    case 128:
      return 5;
  }
  return Math.round(Math.log2(duration)) - 2;
}

export interface BeamGroup {
  beats: TabBeat[];
  tuplet: string | null;
  // joined by the file's own beaming, so its beam runs over the rests inside it
  forced?: boolean;
}

// Groups of the main beats of one voice in a bar; a beat that cannot be beamed stands alone.
export function beamGroups(
  beats: readonly TabBeat[],
  mb: Pick<TabMasterBar, "timeSignature" | "beaming">,
  beamsOverRests: boolean,
): BeamGroup[] {
  const spans = beamSpans(mb);
  const groups: BeamGroup[] = [];
  // the group beats may join, and its beam span
  let current = null as BeamGroup | null;
  let currentSpan = -1;
  const open = (beat: TabBeat, tuplet: string | null, span: number) => {
    const g: BeamGroup = { beats: [beat], tuplet };
    groups.push(g);
    currentSpan = span;
    return g;
  };
  let prev: TabBeat | null = null;
  for (const beat of beats) {
    if (beat.grace) continue;
    const before = prev;
    prev = beat;
    if (before?.beamToNext === "merge" && current && (beat.rest || beat.duration >= 8)) {
      current.beats.push(beat);
      current.forced = true;
      continue;
    }
    if (before?.beamToNext === "split") current = null;
    const span = spanOf(spans, beat.start);
    if (beat.tuplet) {
      const label = tupletLabel(beat.tuplet);
      if (current && current.tuplet === label && !beat.tuplet.starts) current.beats.push(beat);
      else current = open(beat, label, span);
      continue;
    }
    const beamable = (!beat.rest && beat.duration >= 8) || (beat.rest && (beamsOverRests || beat.beamToNext === "merge"));
    if (beamable) {
      if (current && current.tuplet === null && currentSpan === span && (!beat.rest || current.beats.length > 0))
        current.beats.push(beat);
      else current = open(beat, null, span);
    } else {
      groups.push({ beats: [beat], tuplet: null });
      current = null;
    }
  }
  return groups;
}
