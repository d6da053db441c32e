import { describe, expect, it } from "vitest";
import { parseChanges } from "./parseChanges";

describe("parseChanges", () => {
  it.each([
    {
      name: "a kind needs a space after its colon",
      notes: ["- New: a tuner\n- Better:faster"],
      want: { kinds: [{ kind: "New", lines: ["a tuner"] }], others: ["Better:faster"] },
    },
    {
      name: "headings, blank lines, prose and bare dashes are not items",
      notes: ["# 1.5.0\n\n   - Fixed: the loop   \r\n-word\n* star\nSome prose."],
      want: { kinds: [{ kind: "Fixed", lines: ["the loop"] }], others: [] },
    },
    {
      name: "kinds in fixed order, newer version's lines first",
      notes: ["- Fixed: b\n- New: newer", "- New: older\n- plain"],
      want: {
        kinds: [
          { kind: "New", lines: ["newer", "older"] },
          { kind: "Fixed", lines: ["b"] },
        ],
        others: ["plain"],
      },
    },
    { name: "no items at all", notes: ["Nothing to list."], want: { kinds: [], others: [] } },
    { name: "kind words are case-sensitive", notes: ["- new: x"], want: { kinds: [], others: ["new: x"] } },
  ])("$name", ({ notes, want }) => {
    expect(parseChanges(notes)).toEqual(want);
  });
});
