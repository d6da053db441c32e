import { describe, expect, it } from "vitest";
import { scoreFromTex } from "./fixtures";
import { applyRetune } from "./retune";
import { matchTuning, songDetailsRows, type KnownTuning } from "./songDetails";
import { detectSongKey } from "./songKey";

const builtIn: KnownTuning[] = [
  { id: "standardE", instrument: "guitar", name: "Standard", strings: [40, 45, 50, 55, 59, 64] },
  { id: "dropD", instrument: "guitar", name: "Drop D", strings: [38, 45, 50, 55, 59, 64] },
  { id: "bass-4-standard", instrument: "bass", name: "Bass Standard", strings: [28, 33, 38, 43] },
];

describe("song details", () => {
  it("matches known tunings and makes up a tab's own", () => {
    expect(matchTuning({ strings: [38, 45, 50, 55, 59, 64], capo: 2 }, builtIn, [])).toEqual({ tuning: builtIn[1], capo: 2 });
    expect(matchTuning({ strings: [36, 43, 48, 55, 59, 64], capo: 0 }, builtIn, [])!.tuning).toMatchObject({
      id: "tab:36-43-48-55-59-64",
      name: "Tab: C G C G B E",
    });
    expect(matchTuning({ strings: [40], capo: 0 }, builtIn, [])).toBeNull();
  });

  it("lists the song's key, scale, tuning and what a retune changed", () => {
    const score = scoreFromTex(`\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) \\capo 3 .
(0.6 2.5).4 (0.6 2.5).4 (2.5 2.4).4 (0.6 2.5).4`);
    const original = { strings: [40, 45, 50, 55, 59, 64], capo: 3 };
    const { plan } = applyRetune(score, { track: 0, strings: [38, 45, 50, 55, 59, 64], capo: 3, shift: 0 });
    const rows = songDetailsRows(
      { title: "Riff", artist: " Band " },
      score,
      0,
      detectSongKey(score),
      { builtIn, user: [] },
      { plan, original },
    );
    expect(rows.map((r) => [r.label, r.value, r.lines.map((l) => l.text)])).toEqual([
      ["Title", "Riff", []],
      ["Artist", "Band", []],
      ["Key", "G", ["major or minor: no 3rd"]],
      ["Scale", "Power chords (R 5)", []],
      ["Tuning", "Drop D · D A D G B E", ["Original: Standard · E A D G B E · Capo 3"]],
      ["Capo", "3", []],
    ]);
    expect(rows[4]).toMatchObject({ changeTuning: true, originalTuning: true });
    expect(songDetailsRows({ title: "T", artist: "" }, null, 0, null, { builtIn, user: [] }, null)).toHaveLength(1);
  });
});
