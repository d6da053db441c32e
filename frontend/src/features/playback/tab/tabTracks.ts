// The tracks of a tab that sound: all but the vocal ones, told by their names.
import type { model } from "@coderline/alphatab";

const vocal = /voc|vox|voice|singer|gesang/i;

export function isVocalTrack(name: string): boolean {
  return vocal.test(name);
}

export function audibleTracks(score: model.Score): Set<number> {
  return new Set(score.tracks.filter((t) => !isVocalTrack(t.name)).map((t) => t.index));
}
