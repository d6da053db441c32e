import { describe, expect, it } from "vitest";
import type { Progression } from "../../bridge/records";
import { reportContextOf } from "./reportContext";

const mine: Progression = {
  id: "0b8f5c1e-8a64-4a1f-9d3e-6f2b7c9a1d20",
  name: "Verse",
  chords: [{ chord: "G:major", bass: null, start: 0, length: 3840 }],
  bars: 2,
  createdAt: 1,
};
const blocks = [{ chord: "C:major", bass: null, start: 0, length: 3840 }];

describe("what a report takes from the Chords screen", () => {
  it.each<[string, Parameters<typeof reportContextOf>, ReturnType<typeof reportContextOf>]>([
    [
      "a built-in progression with its stored key",
      [{ view: "progressions", progression: "fifties", keys: { fifties: "D major" } }, [mine], null],
      { name: "50s Progression", settings: { own: false, progression: "fifties", key: "D major" } },
    ],
    [
      "a built-in progression without a stored key",
      [{ view: "progressions", progression: "pop-axis", keys: {} }, undefined, null],
      { name: "Pop Axis", settings: { own: false, progression: "pop-axis", key: null } },
    ],
    [
      "an id that names nothing, as the first built-in",
      [{ view: "progressions", progression: "gone", keys: {} }, [mine], null],
      { name: "Pop Axis", settings: { own: false, progression: "pop-axis", key: null } },
    ],
    [
      "a saved progression",
      [{ view: "progressions", progression: mine.id, keys: {} }, [mine], null],
      { name: "Verse", settings: { own: true, progression: mine, key: null } },
    ],
    [
      "the timeline with blocks, holding a saved progression",
      [{ view: "chords", progression: "pop-axis", keys: {} }, [mine], { blocks, bars: 4, held: mine.id }],
      { name: "Verse", settings: { blocks, bars: 4, held: mine.id } },
    ],
    [
      "the timeline holding nothing saved",
      [{ view: "identify", progression: "pop-axis", keys: {} }, [mine], { blocks, bars: 4, held: null }],
      { name: "Chords", settings: { blocks, bars: 4, held: null } },
    ],
    [
      "an empty timeline",
      [{ view: "chords", progression: "pop-axis", keys: {} }, [mine], { blocks: [], bars: 4, held: null }],
      null,
    ],
    ["no timeline stored", [{ view: "chords", progression: "pop-axis", keys: {} }, [mine], null], null],
  ])("%s", (_, args, expected) => {
    expect(reportContextOf(...args)).toEqual(expected);
  });
});
