import { describe, expect, it } from "vitest";
import { bestSearchRank, compareRanks, matchesWordStarts, searchItems, searchRank } from "./search";

describe("searchRank", () => {
  it.each([
    ["gp", "Green Party", { tier: 1, length: 11 }],
    ["gp", "Pigpen", { tier: 2, length: 6 }],
    ["ab", "Abbey", { tier: 0, length: 5 }],
    ["ab", "Abbey Road", { tier: 0, length: 10 }],
    ["ab", "Crab", { tier: 2, length: 4 }],
    ["gp", "GP Riff", { tier: 0, length: 7 }],
    ["gp", "Gallop", { tier: 1, length: 6 }],
    ["sr", "Slow Riff", { tier: 1, length: 9 }],
    ["sr", "Classroom", { tier: 2, length: 9 }],
    // s starts the word and r lies later in it, the same shape as Gallop.
    ["sr", "Sober", { tier: 1, length: 5 }],
    ["sr", "Answer", { tier: 3, length: 6 }],
    ["  Slow R ", "Slow Riff", { tier: 0, length: 9 }],
    ["slow  r", "Slow Riff", { tier: 1, length: 9 }],
    ["s r", "Slow Riff", { tier: 1, length: 9 }],
    ["a-b", "a-b c", { tier: 0, length: 5 }],
    ["a-b", "xa-by", { tier: 2, length: 5 }],
    ["é", "Étude", { tier: 0, length: 5 }],
    ["12", "Lick 1 2", { tier: 1, length: 8 }],
    ["drop", "Drop D", { tier: 0, length: 6 }],
    ["sd", "Standard", { tier: 1, length: 8 }],
    ["tnd", "Standard", { tier: 3, length: 8 }],
    ["a-b", "alpha-beta", { tier: 2, length: 10 }],
    // the "o" of "open" would strand the "g"; the match takes the word start of "gold"
    ["og", "open gold", { tier: 1, length: 9 }],
    ["opg", "open gold", { tier: 1, length: 9 }],
  ])("%j against %j", (query, text, rank) => {
    expect(searchRank(query, text)).toEqual(rank);
  });

  it.each([
    ["", "Anything"],
    ["   ", "Anything"],
    ["zq", "Green Party"],
    ["ba", "Abbey"],
  ])("%j against %j has no rank", (query, text) => {
    expect(searchRank(query, text)).toBeNull();
  });

  it("never matches a hyphenated query by word starts", () => {
    expect(matchesWordStarts("a-b", "a b")).toBe(false);
    expect(searchRank("a-b", "alpha bravo")).toBeNull();
  });

  // A greedy matcher takes the "r" of "Rain" and then can't find "o" later in that word.
  it("tries later word starts when an earlier one leads nowhere", () => {
    expect(matchesWordStarts("ro", "rain rock")).toBe(true);
    expect(matchesWordStarts("rk", "rain rock")).toBe(true);
    expect(matchesWordStarts("ok", "rain rock")).toBe(false);
  });

  it("answers at once for long names that would make backtracking exponential", () => {
    const text = `${"a ".repeat(3000)}b`;
    const query = `${"a".repeat(60)}c`;
    const started = performance.now();
    expect(matchesWordStarts(query, text)).toBe(false);
    expect(matchesWordStarts(`${"a".repeat(60)}b`, text)).toBe(true);
    expect(searchRank(query, "a".repeat(5000))).toBeNull();
    expect(performance.now() - started).toBeLessThan(2000);
  });

  it("orders by tier before length, however long the text", () => {
    const long = searchRank("ab", `ab${"x".repeat(1500)}`)!;
    const short = searchRank("ab", "crab")!;
    expect(compareRanks(long, short)).toBeLessThan(0);
  });
});

describe("bestSearchRank", () => {
  it("takes the best rank over an item's texts, and none when no text matches", () => {
    expect(bestSearchRank("eb", ["Half Step Down", "Eb Standard"])).toEqual({ tier: 0, length: 11 });
    expect(bestSearchRank("sd", ["Standard", "Std"])).toEqual({ tier: 1, length: 3 });
    expect(bestSearchRank("zz", ["Drop D", "DADGAD"])).toBeNull();
    expect(bestSearchRank("  ", ["Drop D"])).toBeNull();
  });
});

describe("searchItems", () => {
  it("lists matches by rank and keeps the list's order for equal ranks", () => {
    const names = ["Crab", "Abbey Road", "Abbey", "Grab", "Sober"];
    expect(searchItems(names, "ab", (name) => name)).toEqual(["Abbey", "Abbey Road", "Crab", "Grab"]);
  });
});
