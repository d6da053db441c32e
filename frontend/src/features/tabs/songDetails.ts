// The "Song" rows of a tab's details: title, artist, key, scale, tuning and capo, with what a
// retune changed.
import type { model } from "@coderline/alphatab";
import type { Tuning } from "../../theory/tunings";
import type { SongKey } from "../playback/tab";
import { tuningRows, type DetailsRow, type RetunedTrack } from "../../widgets/retune";

export type { DetailsLine, DetailsRow } from "../../widgets/retune";

export function songDetailsRows(
  tab: { title: string; artist: string },
  score: model.Score | null,
  track: number,
  songKey: SongKey | null,
  userTunings: readonly Tuning[],
  retuned: RetunedTrack | null,
): DetailsRow[] {
  const rows: DetailsRow[] = [{ label: "Title", value: tab.title, lines: [] }];
  if (tab.artist.trim()) rows.push({ label: "Artist", value: tab.artist.trim(), lines: [] });
  if (!score) return rows;
  if (songKey) {
    if (songKey.major === null) {
      rows.push({ label: "Key", value: songKey.key, lines: [{ text: "major or minor: no 3rd" }] });
      rows.push({ label: "Scale", value: String(songKey.scale), lines: [] });
    } else {
      rows.push({ label: "Key", value: songKey.key, lines: songKey.secondKey ? [{ text: `or ${songKey.secondKey}` }] : [] });
      const scale = typeof songKey.scale === "string" ? null : songKey.scale;
      rows.push({
        label: "Scale",
        value: scale?.name ?? String(songKey.scale),
        link: scale ? { root: songKey.root, pattern: scale.id } : undefined,
        caution:
          songKey.fit !== null && songKey.fit < 90 ? `${songKey.fit} % of what the song plays lies in this scale` : undefined,
        lines: songKey.otherScales.map((s) => ({ text: `or ${s.name}`, link: { root: songKey.root, pattern: s.id } })),
      });
    }
  }
  return [...rows, ...tuningRows(score, track, userTunings, retuned)];
}
