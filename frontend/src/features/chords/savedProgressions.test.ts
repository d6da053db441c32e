import { describe, expect, it } from "vitest";
import type { Progression } from "../../bridge/records";
import { exerciseNaming, openedOf, progressionGone, selectedProgression } from "./savedProgressions";
import { openProgressionInEditor, timelineStore } from "../../widgets/timeline";

const mine: Progression = {
  id: "0b8f5c1e-8a64-4a1f-9d3e-6f2b7c9a1d20",
  name: "Verse",
  chords: [
    { chord: "G:major", bass: null, start: 0, length: 3840 },
    { chord: "H:major", bass: null, start: 3840, length: 1920 }, // a chord this version cannot read
    { chord: "D:major", bass: 6, start: 5760, length: 1920, frets: [2, 0, 0, 2, 3, 2] },
  ],
  bars: 3,
  createdAt: 1,
};

describe("the selected progression", () => {
  it("is a saved one by id, a built-in one in its stored key, else the first built-in one", () => {
    expect(selectedProgression({ progression: mine.id, keys: {} }, [mine]).own).toBe(true);
    const fifties = selectedProgression({ progression: "fifties", keys: { fifties: "D major" } }, [mine]);
    expect(fifties.own ? null : fifties.key).toEqual({ tonic: "D", mode: "major" });
    expect(selectedProgression({ progression: mine.id, keys: {} }, undefined).progression.id).toBe("pop-axis");
  });

  it.each<[string, string, readonly Progression[] | undefined, boolean]>([
    ["a built-in id is never gone", "fifties", [], false],
    ["a saved id is not gone before the list is loaded", mine.id, undefined, false],
    ["a saved id in the list", mine.id, [mine], false],
    ["a saved id no longer in the list", mine.id, [], true],
  ])("%s", (_, id, saved, gone) => {
    expect(progressionGone(id, saved)).toBe(gone);
  });

  it("names an exercise after a saved progression, or a built-in one and its key", () => {
    expect(exerciseNaming(selectedProgression({ progression: mine.id, keys: {} }, [mine]))).toEqual({
      name: "Verse",
      heading: "Verse",
    });
    expect(exerciseNaming(selectedProgression({ progression: "fifties", keys: { fifties: "D major" } }, []))).toEqual({
      name: "50s Progression in D major",
      heading: "50s Progression (I – vi – IV – V) in D major",
    });
  });

  it("opens a saved progression's readable blocks in the editor, and a built-in one's chords in its key", () => {
    const opened = () => {
      const { blocks, held, bars } = timelineStore("chords").get();
      return { held, bars, blocks: blocks.map((b) => `${b.chord}${b.bass === null ? "" : `/${b.bass}`}@${b.start}+${b.length}`) };
    };
    openProgressionInEditor(openedOf(selectedProgression({ progression: mine.id, keys: {} }, [mine])));
    expect(opened()).toEqual({ held: mine.id, bars: 3, blocks: ["G:major@0+3840", "D:major/6@5760+1920"] });
    openProgressionInEditor(openedOf(selectedProgression({ progression: "fifties", keys: { fifties: "D major" } }, [])));
    const built = opened();
    expect(built.held).toBeNull();
    expect(built.bars).toBe(4);
    expect(built.blocks).toEqual(["D:major@0+3840", "B:minor@3840+3840", "G:major@7680+3840", "A:major@11520+3840"]);
  });
});
