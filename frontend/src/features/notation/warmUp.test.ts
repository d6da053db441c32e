import { describe, expect, it } from "vitest";
import { warmUpLayout } from "./warmUp";

describe("the page's layout warm-up", () => {
  // a small score that no longer read or laid out would leave the first tab's layout cold, unseen
  it("lays out its own small score in both views of each track", async () => {
    const lines = await warmUpLayout();
    expect(lines.length).toBeGreaterThanOrEqual(4);
  });
});
