import { describe, expect, it } from "vitest";
import { anchorOf, caretBox, caretText, type CaretKey, moveCaret } from "./barCaret";
import type { Line } from "./elements";

function line(top: number, bars: Line["bars"]): Line {
  return { top, height: 100, width: 600, staffTop: 20, staves: [{ top: 0, height: 60 }], bars, beats: [], glyphs: [], rows: [] };
}

// line 0: bars 0-2 of 200 units; line 1: bar 3, a 4-bar rest of bars 4-7 (100 a bar), bar 8;
// line 2: bars 9-10 of 300
const lines = [
  line(0, [
    { index: 0, last: 0, x: 0, width: 200 },
    { index: 1, last: 1, x: 200, width: 200 },
    { index: 2, last: 2, x: 400, width: 200 },
  ]),
  line(100, [
    { index: 3, last: 3, x: 0, width: 120 },
    { index: 4, last: 7, x: 120, width: 400 },
    { index: 8, last: 8, x: 520, width: 80 },
  ]),
  line(200, [
    { index: 9, last: 9, x: 0, width: 300 },
    { index: 10, last: 10, x: 300, width: 300 },
  ]),
];

describe("the bar caret", () => {
  it.each([
    ["right", 0, "ArrowRight", 1],
    ["right across a line's end", 2, "ArrowRight", 3],
    ["right into a multi-bar rest, a bar at a time", 4, "ArrowRight", 5],
    ["right at the last bar stays", 10, "ArrowRight", 10],
    ["left at the first bar stays", 0, "ArrowLeft", 0],
    ["left out of a multi-bar rest", 4, "ArrowLeft", 3],
    ["down to the bar below the middle of bar 1", 1, "ArrowDown", 5],
    ["down from inside the rest", 6, "ArrowDown", 10],
    ["up from the last line", 9, "ArrowUp", 4],
    ["up on the first line stays", 1, "ArrowUp", 1],
    ["down on the last line stays", 10, "ArrowDown", 10],
    ["home", 6, "Home", 0],
    ["end", 6, "End", 10],
    ["from a bar past the score, the last bar's left", 40, "ArrowLeft", 9],
  ] as const)("moves %s", (_, from, key: CaretKey, to) => {
    expect(moveCaret(lines, from, key)).toBe(to);
  });

  it("stays put on a score with no lines", () => {
    expect(moveCaret([], 3, "ArrowRight")).toBe(3);
  });

  it("extends a selection from its far end, or starts one at the caret", () => {
    expect(anchorOf(null, 4)).toBe(4);
    expect(anchorOf({ first: 2, last: 4 }, 4)).toBe(2);
    expect(anchorOf({ first: 2, last: 4 }, 2)).toBe(4);
    expect(anchorOf({ first: 2, last: 4 }, 7)).toBe(7);
  });

  it("draws over its bar's share of a multi-bar rest, and says where it is", () => {
    expect(caretBox(lines, 5)).toEqual({ line: 1, x: 220, width: 100, top: 114, height: 72 });
    expect(caretBox(lines, 11)).toBeNull();
    expect(caretText(2, null, false)).toBe("Bar 3.");
    expect(caretText(3, { first: 2, last: 3 }, false)).toBe("Bar 4. Bars 3–4 selected.");
    expect(caretText(3, { first: 3, last: 3 }, true)).toBe("Bar 4. Bar 4 looped.");
  });
});
