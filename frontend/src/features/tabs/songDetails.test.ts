import { describe, expect, it } from "vitest";
import { scoreFromTex } from "../../score/fixtures";
import { applyRetune, detectSongKey } from "../playback/tab";
import { songDetailsRows } from "./songDetails";

describe("song details", () => {
  it("lists the song's key, scale, tuning and what a retune changed", () => {
    const score = scoreFromTex(`\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) \\capo 3 .
(0.6 2.5).4 (0.6 2.5).4 (2.5 2.4).4 (0.6 2.5).4`);
    const original = { strings: [40, 45, 50, 55, 59, 64], capo: 3 };
    const { plan } = applyRetune(score, { track: 0, strings: [38, 45, 50, 55, 59, 64], capo: 3, shift: 0 });
    const rows = songDetailsRows({ title: "Riff", artist: " Band " }, score, 0, detectSongKey(score), [], { plan, original });
    expect(rows.map((r) => [r.label, r.value, r.lines.map((l) => l.text)])).toEqual([
      ["Title", "Riff", []],
      ["Artist", "Band", []],
      ["Key", "G", ["major or minor: no 3rd"]],
      ["Scale", "Power chords (R 5)", []],
      ["Tuning", "Drop D · D A D G B E", ["Original: Standard · E A D G B E · Capo 3"]],
      ["Capo", "3", []],
    ]);
    expect(rows[4]).toMatchObject({ changeTuning: true, originalTuning: true });
    expect(songDetailsRows({ title: "T", artist: "" }, null, 0, null, [], null)).toHaveLength(1);
  });
});
