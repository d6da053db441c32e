// Retuning: a tab re-fretted for another tuning and capo, or moved as a whole, with what that
// costs; and the song's key, which decides how a moved tab spells its key signatures and chords.
import { model } from "@coderline/alphatab";
import type { Retuning } from "../../../bridge/records";
import { errorText, logWarn } from "../../../services/log";
import { detectSongKey, keySignatureFor, transposeChordName, transposeKeySignature } from "./songKey";
import { toTabModel, type Moved, type TabModel } from "../../../score/tabModel";

type Score = model.Score;
type Note = model.Note;

export interface RetuneNote {
  place: number;
  string: number;
  fret: number;
  fixed: boolean;
  tied: boolean;
  next: number | null;
}

export interface RetuneTrack {
  strings: number[];
  capo: number;
  percussion: boolean;
  notes: RetuneNote[];
}

export interface Target {
  strings: number[];
  capo: number;
}

export interface Counts {
  up: number;
  down: number;
  out: number;
}

export interface Placement {
  notes: ({ string: number; fret: number; moved: Moved | null } | null)[];
  counts: Counts;
}

export type PlannedTrack =
  | { kind: "kept" }
  | ({ kind: "placed"; strings: number[]; capo: number } & Placement)
  | { kind: "raised"; strings: number[] }
  | { kind: "shifted"; shift: number };

export interface RetunePlan {
  shift: number;
  tracks: PlannedTrack[];
}

export interface RetuneWay {
  kind: "original" | "sameFrets" | "samePitch" | "movedToFit";
  shift: number;
  counts: Counts;
}

const noCounts = (): Counts => ({ up: 0, down: 0, out: 0 });
const lowestFret = 24;
const fitShifts = [1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6];

// The notes each retune track info was built from, in the same order, for applying a plan.
const sourceNotes = new WeakMap<RetuneTrack, Note[]>();

function stringedStaves(track: model.Track): model.Staff[] {
  return track.staves.filter((s) => !s.isPercussion && s.isStringed && s.tuning.length > 0);
}

export function retuneTrackInfos(score: Score): RetuneTrack[] {
  return score.tracks.map((track) => {
    const first = track.staves[0];
    const percussion = track.staves.some((s) => s.isPercussion);
    const strings = first && !percussion && first.isStringed && first.tuning.length > 0 ? [...first.tuning].reverse() : [];
    const info: RetuneTrack = { strings, capo: first?.capo ?? 0, percussion, notes: [] };
    const notes: Note[] = [];
    const slots: number[][] = [];
    if (strings.length > 0) {
      stringedStaves(track).forEach((staff, staffNumber) => {
        for (const bar of staff.bars)
          for (const voice of bar.voices)
            for (const beat of voice.beats) {
              const grace = beat.graceType === model.GraceType.None ? Number.MAX_SAFE_INTEGER : beat.graceIndex;
              for (const note of beat.notes) {
                if (!note.isStringed) continue;
                notes.push(note);
                slots.push([staffNumber, bar.index, beat.displayStart, grace]);
              }
            }
      });
    }
    // equal slots share a rank; ranks follow the slots' order
    const order = slots.map((_, i) => i).sort((a, b) => compareSlots(slots[a]!, slots[b]!));
    const place = new Array<number>(slots.length);
    let rank = -1;
    order.forEach((i, k) => {
      if (k === 0 || compareSlots(slots[order[k - 1]!]!, slots[i]!) !== 0) rank++;
      place[i] = rank;
    });
    const index = new Map(notes.map((n, i) => [n, i]));
    info.notes = notes.map((note, i) => {
      const slideOn =
        note.slideOutType === model.SlideOutType.Shift || note.slideOutType === model.SlideOutType.Legato
          ? note.slideTarget
          : null;
      const follower = note.tieDestination ?? note.hammerPullDestination ?? slideOn;
      const next = follower && follower.string === note.string ? (index.get(follower) ?? null) : null;
      return {
        place: place[i]!,
        string: note.string - 1,
        fret: note.fret,
        fixed: note.isDead || note.harmonicType === model.HarmonicType.Natural,
        tied: note.isTieDestination,
        next,
      };
    });
    sourceNotes.set(info, notes);
    return info;
  });
}

function compareSlots(a: number[], b: number[]): number {
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i]! - b[i]!;
  return 0;
}

export function placeNotesOnTuning(track: RetuneTrack, target: Target, shift: number): Placement {
  const n = target.strings.length;
  const open = target.strings.map((s) => s + target.capo);
  const highestFret = Math.max(lowestFret, ...track.notes.map((x) => x.fret));
  const lowest = Math.min(...open);
  const highestReach = Math.max(...open) + highestFret;
  const pitchOf = (x: RetuneNote) => track.strings[x.string]! + track.capo + x.fret + shift;
  const ownOf = (x: RetuneNote) => x.string + n - track.strings.length;

  const pointed = new Set(track.notes.map((x) => x.next).filter((x): x is number => x !== null));
  const chains: number[][] = [];
  track.notes.forEach((_, i) => {
    if (pointed.has(i)) return;
    const chain = [i];
    const seen = new Set([i]);
    for (let k = track.notes[i]!.next; k !== null && !seen.has(k); k = track.notes[k]!.next) {
      chain.push(k);
      seen.add(k);
    }
    chains.push(chain);
  });

  const held = new Map<number, Map<number, "own" | "moved">>();
  const free = (place: number, s: number, ownNoOctave: boolean) => {
    const holder = held.get(place)?.get(s);
    return holder === undefined || (ownNoOctave && holder === "own");
  };
  const hold = (place: number, s: number, how: "own" | "moved") => {
    let m = held.get(place);
    if (!m) held.set(place, (m = new Map()));
    m.set(s, how);
  };
  const result: Placement["notes"] = track.notes.map(() => null);

  const fixedChains = chains.filter((c) => c.some((i) => track.notes[i]!.fixed));
  const otherChains = chains.filter((c) => !c.some((i) => track.notes[i]!.fixed));
  for (const chain of fixedChains)
    for (const i of chain) {
      const x = track.notes[i]!;
      const own = ownOf(x);
      const s = Math.min(n - 1, Math.max(0, own));
      if (!free(x.place, s, s === own)) continue;
      hold(x.place, s, s === own ? "own" : "moved");
      result[i] = { string: s, fret: x.fret, moved: null };
    }

  const fretsOn = (chain: number[], s: number, k: number): number[] | null => {
    const frets: number[] = [];
    for (const i of chain) {
      const x = track.notes[i]!;
      const fret = pitchOf(x) + 12 * k - open[s]!;
      if (fret < 0 || fret > highestFret || !free(x.place, s, s === ownOf(x) && k === 0)) return null;
      frets.push(fret);
    }
    return frets;
  };
  const fitsOwn = (chain: number[]) => {
    const own = ownOf(track.notes[chain[0]!]!);
    return (
      own >= 0 &&
      own < n &&
      chain.every((i) => {
        const fret = pitchOf(track.notes[i]!) - open[own]!;
        return fret >= 0 && fret <= highestFret;
      })
    );
  };
  const sorted = otherChains
    .map((chain) => ({ chain, first: track.notes[chain[0]!]!, fits: fitsOwn(chain) }))
    .sort((a, b) => a.first.place - b.first.place || Number(b.fits) - Number(a.fits) || pitchOf(a.first) - pitchOf(b.first));

  for (const { chain, first } of sorted) {
    const own = ownOf(first);
    let found: { s: number; k: number; frets: number[] } | null = null;
    if (own >= 0 && own < n) {
      const frets = fretsOn(chain, own, 0);
      if (frets) found = { s: own, k: 0, frets };
    }
    if (!found) {
      const options: { s: number; frets: number[] }[] = [];
      for (let s = 0; s < n; s++) {
        if (s === own) continue;
        const frets = fretsOn(chain, s, 0);
        if (frets) options.push({ s, frets });
      }
      options.sort(
        (a, b) =>
          Math.abs(a.s - own) - Math.abs(b.s - own) || Math.abs(a.frets[0]! - first.fret) - Math.abs(b.frets[0]! - first.fret),
      );
      if (options[0]) found = { s: options[0].s, k: 0, frets: options[0].frets };
    }
    if (!found) {
      const pitches = chain.map((i) => pitchOf(track.notes[i]!));
      const tries = Math.min(...pitches) < lowest ? [1, 2] : Math.max(...pitches) > highestReach ? [-1, -2] : [1, -1, 2, -2];
      for (const k of tries) {
        const options: { s: number; frets: number[] }[] = [];
        for (let s = 0; s < n; s++) {
          const frets = fretsOn(chain, s, k);
          if (frets) options.push({ s, frets });
        }
        options.sort((a, b) => a.frets[0]! - b.frets[0]! || Math.abs(a.s - own) - Math.abs(b.s - own));
        if (options[0]) {
          found = { s: options[0].s, k, frets: options[0].frets };
          break;
        }
      }
    }
    if (!found) continue;
    const how = found.s === own && found.k === 0 ? "own" : "moved";
    const moved: Moved | null = found.k > 0 ? "up" : found.k < 0 ? "down" : null;
    chain.forEach((i, j) => {
      hold(track.notes[i]!.place, found.s, how);
      result[i] = { string: found.s, fret: found.frets[j]!, moved };
    });
  }

  const counts = noCounts();
  track.notes.forEach((x, i) => {
    if (x.tied) return;
    const r = result[i];
    if (!r) counts.out++;
    else if (r.moved === "up") counts.up++;
    else if (r.moved === "down") counts.down++;
  });
  return { notes: result, counts };
}

const sameTuning = (a: Target, b: Target) =>
  a.capo === b.capo && a.strings.length === b.strings.length && a.strings.every((s, i) => s === b.strings[i]);

export function retunePlan(tracks: RetuneTrack[], retuning: Retuning): RetunePlan {
  const ref = tracks[retuning.track]!;
  const target = { strings: retuning.strings, capo: retuning.capo };
  return {
    shift: retuning.shift,
    tracks: tracks.map((t): PlannedTrack => {
      if (t.percussion) return { kind: "kept" };
      if (!ref.percussion && ref.strings.length > 0 && sameTuning(t, ref))
        return { kind: "placed", ...target, ...placeNotesOnTuning(t, target, retuning.shift) };
      if (retuning.shift === 0) return { kind: "kept" };
      if (t.strings.length > 0) return { kind: "raised", strings: t.strings.map((s) => s + retuning.shift) };
      return { kind: "shifted", shift: retuning.shift };
    }),
  };
}

export function retuneWays(tracks: RetuneTrack[], trackIndex: number, target: Target): RetuneWay[] {
  const track = tracks[trackIndex]!;
  if (sameTuning(track, target)) return [{ kind: "original", shift: 0, counts: noCounts() }];
  const ways: RetuneWay[] = [];
  const sounding = (t: Target) => t.strings.map((s) => s + t.capo);
  const from = sounding(track);
  const to = sounding(target);
  const d = to[0]! - from[0]!;
  if (from.length === to.length && d !== 0 && to.every((p, i) => p - from[i]! === d))
    ways.push({ kind: "sameFrets", shift: d, counts: noCounts() });
  const summed = (shift: number) => {
    const total = noCounts();
    for (const t of tracks) {
      if (t.percussion || !sameTuning(t, track)) continue;
      const { counts } = placeNotesOnTuning(t, target, shift);
      total.up += counts.up;
      total.down += counts.down;
      total.out += counts.out;
    }
    return total;
  };
  const samePitch = summed(0);
  ways.push({ kind: "samePitch", shift: 0, counts: samePitch });
  if (ways.length === 1 && samePitch.up + samePitch.down + samePitch.out > 0) {
    for (const shift of fitShifts) {
      const counts = summed(shift);
      if (counts.up + counts.down + counts.out === 0) {
        ways.push({ kind: "movedToFit", shift, counts });
        break;
      }
    }
  }
  return ways;
}

export function retuningOfWay(way: RetuneWay, track: number, target: Target): Retuning | null {
  return way.kind === "original" ? null : { track, strings: [...target.strings], capo: target.capo, shift: way.shift };
}

function rebuildLookups(beat: model.Beat): void {
  beat.noteStringLookup.clear();
  beat.noteValueLookup.clear();
  beat.minNote = beat.maxNote = beat.minStringNote = beat.maxStringNote = null;
  for (const note of beat.notes) {
    if (note.isStringed) beat.noteStringLookup.set(note.string, note);
    beat.noteValueLookup.set(note.realValue, note);
    if (!beat.minNote || note.realValue < beat.minNote.realValue) beat.minNote = note;
    if (!beat.maxNote || note.realValue > beat.maxNote.realValue) beat.maxNote = note;
    if (note.isStringed) {
      if (!beat.minStringNote || note.string < beat.minStringNote.string) beat.minStringNote = note;
      if (!beat.maxStringNote || note.string > beat.maxStringNote.string) beat.maxStringNote = note;
    }
  }
}

// A removed note takes its links with it: ties, hammer-ons, pull-offs and slides to it or from it.
function cutLinks(note: Note): void {
  if (note.tieOrigin) note.tieOrigin.tieDestination = null;
  if (note.tieDestination) {
    note.tieDestination.tieOrigin = null;
    note.tieDestination.isTieDestination = false;
  }
  if (note.hammerPullOrigin) {
    note.hammerPullOrigin.hammerPullDestination = null;
    note.hammerPullOrigin.isHammerPullOrigin = false;
  }
  if (note.hammerPullDestination) note.hammerPullDestination.hammerPullOrigin = null;
  if (note.slideOrigin) {
    note.slideOrigin.slideTarget = null;
    if (note.slideOrigin.slideOutType === model.SlideOutType.Shift || note.slideOrigin.slideOutType === model.SlideOutType.Legato)
      note.slideOrigin.slideOutType = model.SlideOutType.None;
  }
  if (note.slideTarget) note.slideTarget.slideOrigin = null;
}

export interface Retuned {
  score: Score;
  model: TabModel;
  tracks: RetuneTrack[];
  plan: RetunePlan | null;
}

export function applyRetune(score: Score, retuning: Retuning | null): Retuned {
  const infos = retuneTrackInfos(score);
  const ref = retuning ? infos[retuning.track] : undefined;
  const plan = retuning && ref && !ref.percussion && ref.strings.length > 0 ? retunePlan(infos, retuning) : null;
  const moved = new Map<Note, Moved>();
  if (plan) {
    const changed = new Set<model.Beat>();
    plan.tracks.forEach((planned, t) => {
      const track = score.tracks[t]!;
      const staves = stringedStaves(track);
      if (planned.kind === "placed") {
        for (const staff of staves) {
          staff.stringTuning.tunings = [...planned.strings].reverse();
          staff.capo = planned.capo;
        }
        const info = infos[t]!;
        const notes = sourceNotes.get(info) ?? [];
        const oldPitch = notes.map((note, i) => info.strings[info.notes[i]!.string]! + info.capo + note.fret);
        notes.forEach((note, i) => {
          const place = planned.notes[i];
          changed.add(note.beat);
          if (!place) {
            cutLinks(note);
            note.beat.removeNote(note);
            return;
          }
          note.string = place.string + 1;
          note.fret = place.fret;
          const change = planned.strings[place.string]! + planned.capo + place.fret - oldPitch[i]!;
          if (note.isTrill) note.trillValue += change;
          if (place.moved) moved.set(note, place.moved);
        });
      } else if (planned.kind === "raised") {
        for (const staff of staves) {
          staff.stringTuning.tunings = staff.tuning.map((p) => p + plan.shift);
          for (const bar of staff.bars)
            for (const voice of bar.voices)
              for (const beat of voice.beats) {
                for (const note of beat.notes) if (note.isTrill) note.trillValue += plan.shift;
                changed.add(beat);
              }
        }
      } else if (planned.kind === "shifted") {
        for (const staff of track.staves) {
          if (staff.isPercussion) continue;
          for (const bar of staff.bars)
            for (const voice of bar.voices)
              for (const beat of voice.beats)
                for (const note of beat.notes) {
                  if (note.isStringed || note.isPercussion) continue;
                  const value = note.octave * 12 + note.tone + plan.shift;
                  note.octave = Math.floor(value / 12);
                  note.tone = ((value % 12) + 12) % 12;
                  if (note.isTrill) note.trillValue += plan.shift;
                  changed.add(beat);
                }
        }
      }
    });
    for (const beat of changed) rebuildLookups(beat);
    if (plan.shift !== 0) {
      const key = detectSongKey(score);
      const flats = key !== null && keySignatureFor(key.root, key.major !== true) < 0;
      for (const track of score.tracks)
        for (const staff of track.staves) {
          if (staff.isPercussion) continue;
          for (const bar of staff.bars)
            bar.keySignature = transposeKeySignature(
              bar.keySignature as number,
              bar.keySignatureType === model.KeySignatureType.Minor,
              plan.shift,
            ) as model.KeySignature;
          if (staff.chords)
            for (const chord of staff.chords.values()) chord.name = transposeChordName(chord.name, plan.shift, flats);
        }
    }
  }
  return { score, model: toTabModel(score, moved), tracks: infos, plan };
}

// `read` gives a score of the file each time it is called, the caller's to change: a retuning
// that fails on it is dropped, and the tab is played in its file's tuning from a fresh one.
export async function readTabRetuned(read: () => Promise<Score>, retuning: Retuning | null): Promise<Retuned> {
  const score = await read();
  if (!retuning) return applyRetune(score, null);
  try {
    return applyRetune(score, retuning);
  } catch (e) {
    logWarn("tab retuning", `played in its file's tuning: ${e instanceof Error ? e.message : errorText(e)}`);
    return applyRetune(await read(), null);
  }
}
