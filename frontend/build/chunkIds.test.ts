import { describe, expect, it } from "vitest";
import { chunkIdPrelude, chunkIdsGlobal } from "./chunkIds";

describe("the chunk-id prelude", () => {
  it("records an error's stack under the chunk's id and never throws", () => {
    const scope = globalThis as Record<string, unknown>;
    delete scope[chunkIdsGlobal];
    new Function(chunkIdPrelude("0b5e-1"))();
    const table = scope[chunkIdsGlobal] as Record<string, string>;
    expect(Object.values(table)).toEqual(["0b5e-1"]);
    expect(Object.keys(table)[0]).toContain("Error");
    // A table that cannot be written to leaves the script running.
    Object.defineProperty(scope, chunkIdsGlobal, { value: Object.freeze({}), configurable: true });
    expect(() => new Function('"use strict";' + chunkIdPrelude("x"))()).not.toThrow();
    delete scope[chunkIdsGlobal];
  });
});
