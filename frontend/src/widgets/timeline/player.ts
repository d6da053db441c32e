// The one progression player of the chords and scales screens, and the hook a view opens it with
// for the sequence it shows.
import { useEffect, useRef } from "react";
import type { Played } from "../../bridge/records";
import { sameSequence, spanAt, spanKey, ticksPerBar, type ProgressionSequence } from "../../theory/progressions";
import { createProgressionPlayer, progressionBarStart, soundingTuning } from "../../features/playback";
import { progressionSettings } from "./playerSettings";

export const progressionPlayer = createProgressionPlayer(progressionSettings.get, () => soundingTuning.get());
export type ProgressionPlayerHandle = typeof progressionPlayer;

// A rebuilt piece goes on from the bar being played when the new one still has it.
export const keepBar = (tick: number, oldEnd: number, newEnd: number) => progressionBarStart(tick, oldEnd, newEnd);

export interface ProgressionFrame {
  countInBeat: number | null;
  tick: number | null;
  bar: number | null;
  span: number | null;
  chord: string | null;
}

export function progressionFrame(player: ProgressionPlayerHandle = progressionPlayer): ProgressionFrame {
  const { countInBeat, tick, content } = player.frame();
  if (tick === null || !content) return { countInBeat, tick: null, bar: null, span: null, chord: null };
  const sequence = content as ProgressionSequence;
  const span = spanAt(sequence, tick);
  return {
    countInBeat,
    tick,
    bar: Math.floor(tick / ticksPerBar),
    span: span ?? null,
    chord: span === undefined ? null : spanKey(sequence.spans[span]!),
  };
}

/**
 * Opens the progression player while the calling view is shown, with the sequence it shows (none
 * when there is nothing to play) and the name its practice is logged under. A new sequence, or a
 * new sounding tuning, rebuilds the piece from the bar being played; a new `which` (another
 * progression chosen) starts it again from the top, playing on when it was playing.
 */
export function useProgressionPlayer(
  sequence: ProgressionSequence | null,
  practiceName: string,
  which?: string,
): ProgressionPlayerHandle {
  const shown = useRef(which);
  const latest = useRef({ sequence, practiceName });
  useEffect(() => {
    latest.current = { sequence, practiceName };
  });
  useEffect(() => {
    const played = (): Played => ({ kind: "chords", name: latest.current.practiceName });
    const close = progressionPlayer.open(() => latest.current.sequence, played);
    const stopFollowing = soundingTuning.subscribe(() => progressionPlayer.rebuild(keepBar));
    return () => {
      stopFollowing();
      close();
    };
  }, []);
  useEffect(() => {
    const loaded = progressionPlayer.loaded() as ProgressionSequence | null;
    const another = shown.current !== which;
    shown.current = which;
    if (another && sequence && loaded) return progressionPlayer.restart();
    if (sequence && loaded && sameSequence(loaded, sequence)) return;
    if (!sequence && !loaded) return;
    progressionPlayer.rebuild(keepBar);
  }, [sequence, which]);
  return progressionPlayer;
}
