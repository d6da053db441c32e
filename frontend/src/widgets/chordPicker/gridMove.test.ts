import { describe, expect, it } from "vitest";
import { followedGroup, gridMove } from "./gridMove";

// Two groups of 5 and 2 tiles in 3 columns: rows [0 1 2] [3 4] | [5 6]
const sizes = [5, 2];

describe("moving through the chord grid", () => {
  it.each([
    ["Right", 0, "ArrowRight", 1],
    ["Right across a group", 4, "ArrowRight", 5],
    ["Right at the end", 6, "ArrowRight", 6],
    ["Left at the start", 0, "ArrowLeft", 0],
    ["Down in the column", 1, "ArrowDown", 4],
    ["Down to a shorter row", 2, "ArrowDown", 4],
    ["Down into the next group", 4, "ArrowDown", 6],
    ["Down from the last row", 6, "ArrowDown", 6],
    ["Up into the group above", 5, "ArrowUp", 3],
    ["Up from the first row", 2, "ArrowUp", 2],
    ["an index outside the tiles", 9, "ArrowDown", 0],
    ["a negative index", -1, "ArrowLeft", 0],
    ["another key", 3, "Enter", 3],
  ])("%s", (_, index, key, next) => {
    expect(gridMove(index, sizes, 3, key)).toBe(next);
  });

  it("has nowhere to go without tiles, and treats a column count below one as one", () => {
    expect(gridMove(0, [], 3, "ArrowRight")).toBeUndefined();
    expect(gridMove(0, [0, 0], 3, "ArrowDown")).toBeUndefined();
    expect(gridMove(0, [3], 0, "ArrowDown")).toBe(1);
  });
});

describe("the group the grid is scrolled to", () => {
  it.each([
    [[0, 300, 600], false, 0],
    [[-400, -100, 24], false, 2],
    [[-400, -100, 25], false, 1],
    [[-400, 100, 500], true, 2],
    [[], false, -1],
  ])("with headings at %j (at the end: %s) is %i", (tops, atEnd, group) => {
    expect(followedGroup(tops, atEnd)).toBe(group);
  });
});
