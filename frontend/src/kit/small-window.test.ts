import { describe, expect, it } from "vitest";
import { foldColumns, sectionHeight } from "./small-window";

const list = { width: 290, rail: 60, railed: false };
const tracks = { width: 380, rail: 44, railed: false };

describe("side columns folding for a small window", () => {
  it.each([
    ["both fit", 1400, [list, tracks], [false, false]],
    ["the first folds first", 1200, [tracks, list], [true, false]],
    ["both fold when one is not enough", 900, [tracks, list], [true, true]],
    ["a railed column counts at its rail and is not folded", 1100, [{ ...tracks, railed: true }, list], [false, false]],
    ["a column opened anyway stays, the next folds in its place", 1200, [{ ...tracks, openedAnyway: true }, list], [false, true]],
    [
      "nothing folds that would not help",
      500,
      [
        { ...tracks, openedAnyway: true },
        { ...list, railed: true },
      ],
      [false, false],
    ],
  ])("%s", (_, width, columns, folded) => {
    expect(foldColumns(width, 640, columns)).toEqual(folded);
  });
});

describe("a fixed-height section giving way", () => {
  it.each([
    ["all it wants with room", 600, 180, 200, 120, 180],
    ["less, down to its least", 350, 180, 200, 120, 150],
    ["hidden below its least", 400, 180, 300, 120, 0],
  ])("%s", (_, available, wanted, contentMin, least, height) => {
    expect(sectionHeight(available, wanted, contentMin, least)).toBe(height);
  });
});
