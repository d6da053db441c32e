import { describe, expect, it } from "vitest";
import { charCount, cutName, firstChars, fitChars } from "./chars";

const emoji = "😀"; // one character, two UTF-16 units

describe("lengths in characters", () => {
  it("counts and cuts a pair as one character", () => {
    expect(charCount(`ab${emoji}`)).toBe(3);
    expect(firstChars(`ab${emoji}c`, 3)).toBe(`ab${emoji}`);
    expect(firstChars(emoji.repeat(40), 38)).toBe(emoji.repeat(38));
    expect(cutName(`  ${"x".repeat(37)}${emoji}${emoji} `, 38)).toBe(`${"x".repeat(37)}${emoji}`);
    expect(cutName(`${"x".repeat(37)} y`, 38)).toBe("x".repeat(37));
  });

  // before, after, limit: what the field then holds, and its caret (-1: left where it is)
  it.each([
    ["within the limit", "abc", "abcd", 4, "abcd", -1],
    ["typing at the end of a full field", "abcd", "abcde", 4, "abcd", 4],
    ["typing in the middle of a full field", "abcd", "abXcd", 4, "abcd", 2],
    ["an emoji into a field one short", "abc", `abc${emoji}`, 4, `abc${emoji}`, -1],
    ["a paste cut to what fits", "ad", `a${emoji}${emoji}xd`, 4, `a${emoji}${emoji}d`, 5],
    ["an emoji after an emoji in a full field", emoji.repeat(2), emoji.repeat(3), 2, emoji.repeat(2), 4],
    ["a replaced selection", "abcd", "aXYZd", 4, "aXYd", 3],
    ["a field already over the limit", "abcdef", "abcdefg", 4, "abcd", -1],
  ])("%s", (_, before, after, limit, text, caret) => {
    expect(fitChars(before, after, limit)).toEqual({ text, caret });
  });
});
