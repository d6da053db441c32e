import { describe, expect, it } from "vitest";
import committed from "../src/features/notation/glyphMetrics.json?raw";
// @ts-expect-error: a plain script without type declarations
import { glyphMetricsText } from "./glyph-metrics.mjs";

describe("the committed glyph metrics", () => {
  it("are what the served font gives (run `npm run glyph-metrics` after changing the font or the list)", () => {
    expect(committed).toBe(glyphMetricsText());
  });
});
