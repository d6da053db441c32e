// Bar ranges of a tab: the order in which bars play once repeats and alternate endings are taken,
// and a range cut out as a model of its own.
import type { TabBar, TabBeat, TabMasterBar, TabModel, TabNote } from "./tabModel";

type Bars = readonly Pick<TabMasterBar, "repeatStart" | "repeatCount" | "endings">[];

export interface Selection {
  first: number;
  last: number;
}

const walkLimit = 100000;

export function playingOrder(masterBars: Bars): number[] {
  const order: number[] = [];
  let pass = 1;
  let start = 0;
  let jumped = false;
  let ended = false;
  let i = 0;
  while (i < masterBars.length && order.length < walkLimit) {
    const bar = masterBars[i]!;
    if ((bar.repeatStart && !jumped) || (ended && bar.endings.length === 0)) {
      start = i;
      pass = 1;
      ended = false;
    }
    jumped = false;
    if (bar.endings.length > 0 && !bar.endings.includes(pass)) {
      if (bar.repeatCount > 0) ended = true;
      i++;
      continue;
    }
    order.push(i);
    if (bar.repeatCount > 0) {
      if (pass < bar.repeatCount) {
        pass++;
        i = start;
        jumped = true;
        continue;
      }
      ended = true;
    }
    i++;
  }
  return order;
}

export function repeatGroups(masterBars: Bars): Selection[] {
  const groups: Selection[] = [];
  let from = 0;
  for (let i = 0; i < masterBars.length; i++) {
    const bar = masterBars[i]!;
    if (bar.repeatStart) from = i;
    if (bar.repeatCount > 0) {
      let last = i;
      while (last + 1 < masterBars.length) {
        const next = masterBars[last + 1]!;
        if (next.endings.length === 0 || next.repeatStart) break;
        last++;
      }
      groups.push({ first: from, last });
      i = last;
      from = last + 1;
    }
  }
  return groups;
}

export function rangeOrder(masterBars: Bars, first: number, last: number): number[] {
  const flat = masterBars.map((b) => ({ repeatStart: b.repeatStart, repeatCount: b.repeatCount, endings: b.endings }));
  for (const g of repeatGroups(masterBars)) {
    if (g.first >= first && g.last <= last) continue;
    for (let i = g.first; i <= g.last; i++) flat[i] = { repeatStart: false, repeatCount: 0, endings: [] };
  }
  const order = playingOrder(flat);
  const at = order.indexOf(first);
  if (at < 0) return Array.from({ length: Math.max(0, last - first + 1) }, (_, k) => first + k);
  const out: number[] = [];
  for (let k = at; k < order.length && order[k]! >= first && order[k]! <= last; k++) out.push(order[k]!);
  return out;
}

export function selectionOrder(masterBars: Bars, selection: Selection | null): number[] {
  const lastBar = masterBars.length - 1;
  if (!selection || selection.first - 1 > lastBar) return rangeOrder(masterBars, 0, lastBar);
  const first = Math.max(0, selection.first - 1);
  const last = Math.max(first, Math.min(selection.last - 1, lastBar));
  return rangeOrder(masterBars, first, last);
}

function barLength(masterBars: readonly TabMasterBar[], index: number): number {
  const bar = masterBars[index]!;
  const next = masterBars[index + 1];
  return next ? next.start - bar.start : (bar.timeSignature.num * 3840) / bar.timeSignature.den;
}

// The first (or last) note on each string of each voice of the bar, by the beats' order.
function edgeNotes(bar: TabBar, last: boolean, change: (note: TabNote) => TabNote): TabBar {
  return {
    ...bar,
    voices: bar.voices.map((voice) => {
      const seen = new Set<number>();
      const beats = [...voice.beats];
      const indexes = beats.map((_, k) => k);
      if (last) indexes.reverse();
      for (const k of indexes) {
        const beat = beats[k]!;
        let changed = false;
        const notes = beat.notes.map((note) => {
          if (seen.has(note.string)) return note;
          seen.add(note.string);
          changed = true;
          return change(note);
        });
        if (changed) beats[k] = { ...beat, notes };
      }
      return { ...voice, beats };
    }),
  };
}

const cutIn = (note: TabNote): TabNote => ({ ...note, tieFrom: false, legatoFrom: false, slideFrom: null });
const cutOut = (note: TabNote): TabNote => ({
  ...note,
  tieTo: false,
  legato: null,
  slideOut: note.slideOut === "shift" || note.slideOut === "legato" ? null : note.slideOut,
});

export function extractBars(model: TabModel, track: number, selection: Selection | null): TabModel {
  const order = selectionOrder(model.masterBars, selection);
  const starts: number[] = [];
  let at = 0;
  for (const index of order) {
    starts.push(at);
    at += barLength(model.masterBars, index);
  }
  const masterBars: TabMasterBar[] = order.map((index, k) => ({
    ...model.masterBars[index]!,
    index: k,
    start: starts[k]!,
    repeatStart: false,
    repeatCount: 0,
    endings: [],
    section: null,
    tempos: [],
    directions: [],
  }));
  const source = model.tracks[track]!;
  const staves = source.staves.map((staff) => ({
    ...staff,
    bars: order.map((index, k) => {
      const bar = staff.bars[index]!;
      const shift = starts[k]! - model.masterBars[index]!.start;
      let out: TabBar = {
        ...bar,
        index: k,
        voices: bar.voices.map((v) => ({
          ...v,
          beats: v.beats.map((b): TabBeat => ({ ...b, tick: b.tick + shift })),
        })),
      };
      if (k === 0 || order[k - 1] !== index - 1) out = edgeNotes(out, false, cutIn);
      if (k === order.length - 1 || order[k + 1] !== index + 1) out = edgeNotes(out, true, cutOut);
      return out;
    }),
  }));
  return {
    ...model,
    masterBars,
    tracks: [{ ...source, index: 0, staves, bars: staves[0]?.bars ?? [] }],
  };
}
