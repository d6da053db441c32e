import { describe, expect, it } from "vitest";
import { LibraryReadError } from "../../bridge/query";
import { problemKind, tabFileProblem } from "./problems";
import { barAtTop, openingScroll } from "./TabScore";

describe("tab file problems", () => {
  it.each([
    [new LibraryReadError("gone", true), "missing", "The tab file was moved or deleted."],
    [new LibraryReadError("denied", false), "unreadable", "The tab file could not be read."],
    [new Error("boom"), "unreadable", "The tab file could not be read."],
  ])("%s", (error, kind, text) => {
    expect(problemKind(error)).toBe(kind);
    expect(tabFileProblem(problemKind(error))).toBe(text);
  });
  it("names an unsupported file apart from one too large or too slow to read", () => {
    expect(tabFileProblem("unsupported")).toBe("The tab file is corrupted or in an unsupported format.");
    expect(tabFileProblem("tooLarge")).toBe("The tab is too large to play.");
    expect(tabFileProblem("tooSlow")).toBe("The tab took too long to read.");
  });
});

describe("the score's scroll position", () => {
  const lines = [0, 1, 2, 3].map((i) => ({
    top: i * 100,
    height: 100,
    bars: [{ index: 2 * i, last: 2 * i + 1, x: 0, width: 10 }],
  }));
  it.each([
    [0, 0],
    [3, 0],
    [4, 100],
    [7, 200],
  ])("opening at bar %i scrolls to %i", (bar, top) => {
    expect(openingScroll(lines, bar)).toBe(top);
  });
  it.each([
    [0, 0],
    [99, 0],
    [100, 2],
    [350, 6],
    [1000, null],
  ])("scrolled to %i the bar at the top is %s", (top, bar) => {
    expect(barAtTop(lines, top)).toBe(bar);
  });
});
