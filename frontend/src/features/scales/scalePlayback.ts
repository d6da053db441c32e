// The notes heard when the Scales screen plays its scale.
import { positionShapes, scalePositions, type ScaleOnTuning, type ShapeKind } from "../../theory/positions";
import type { AuditionNote } from "../playback";

const playedBpm = 130;

function timed(keys: { key: number; string?: number }[]): AuditionNote[] {
  const beat = 60000 / playedBpm;
  return keys.map((k, i) => ({ ...k, velocity: 100, offsetMs: i * beat, lengthMs: beat }));
}

/** Up the scale and back down, one note per beat at 130 beats per minute. */
export function scalePlayback(scale: ScaleOnTuning, position: number | null, kind: ShapeKind): AuditionNote[] {
  const { root, pattern, tuning } = scale;
  const chosen = position === null ? undefined : scalePositions(root, pattern, tuning)[position - 1];
  const shape = chosen ? positionShapes(chosen, kind)[0] : undefined;
  let up: { key: number; string?: number }[];
  if (shape) {
    const count = tuning.strings.length;
    const all = shape.flatMap((frets, s) => frets.map((f) => ({ key: tuning.strings[s]! + f, string: count - s })));
    all.sort((a, b) => a.key - b.key || a.string - b.string);
    up = all.filter((n, i) => i === 0 || n.key !== all[i - 1]!.key);
  } else {
    up = [...pattern.intervals.map((i) => ({ key: 48 + root + i })), { key: 48 + root + 12 }];
  }
  return timed([...up, ...[...up].reverse()]);
}
