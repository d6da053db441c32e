// The committed corpus files are what their songs build (QUAV_WRITE_CORPUS=1 writes them anew),
// and each reads back holding the marks it is there for.
import { writeFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { toTabModel } from "../tabModel";
import { corpusBytes, loadCorpus } from "./load";
import { corpusSongs } from "./songs";

describe("the notation corpus", () => {
  it.each(corpusSongs.map((s) => [s.file, s] as const))("%s is what its song builds", (file, song) => {
    const built = song.build();
    if (process.env.QUAV_WRITE_CORPUS === "1") writeFileSync(new URL(`./${file}`, import.meta.url), built);
    expect(Buffer.from(corpusBytes(file)).equals(Buffer.from(built))).toBe(true);
  });

  it("reads back with its marks", () => {
    const models = new Map(loadCorpus().map((c) => [c.file, toTabModel(c.score)]));
    const bars = (file: string) => models.get(file)!.tracks[0]!.bars;
    expect(bars("simile.gp").map((b) => b.simileMark)).toContain("secondOfDouble");
    const oldBend = bars("old-file.gp5")[4]!.voices[0]!.beats[0]!.notes[0]!.bend!;
    expect(oldBend.points).toHaveLength(7);
    expect(bars("old-file.gp5")[0]!.voices[0]!.beats.map((b) => b.dynamic)).toEqual(["pp", "mf", "ff", "f"]);
    expect(bars("rhythm.gpx")[0]!.voices[0]!.beats[0]!.beamToNext).toBe("merge");
  });
});
