import { describe, expect, it } from "vitest";
import { cutText, errorText, valueText } from "./errorText";

describe("texts of thrown values", () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;

  it.each([
    ["a string", "plain words", "plain words"],
    ["an object", { a: 1 }, '{"a":1}'],
    ["undefined", undefined, "undefined"],
    ["an object JSON can't write", circular, "[object Object]"],
  ])("%s", (_, value, text) => {
    expect(valueText(value)).toBe(text);
    expect(errorText(value)).toBe(text);
  });

  it("names an error's first stack frame", () => {
    const error = new TypeError("x is undefined");
    error.stack = "TypeError: x is undefined\n    at play (http://127.0.0.1/assets/index.js:10:5)\n    at run (b.js:1:1)";
    expect(errorText(error)).toBe("TypeError: x is undefined at play (http://127.0.0.1/assets/index.js:10:5)");
  });

  it("skips stack lines that repeat the head or the message", () => {
    const error = new Error("a: b");
    error.stack = "Error: a: b\na: b\nfn@file.js:3:4";
    expect(errorText(error)).toBe("Error: a: b at fn@file.js:3:4");
  });

  it("gives the head alone when no stack line names a place", () => {
    const error = new RangeError("too far");
    error.stack = "RangeError\nanonymous";
    expect(errorText(error)).toBe("RangeError: too far");
  });

  it("never cuts between the halves of a surrogate pair", () => {
    const text = `${"a".repeat(1999)}🎸🎸`;
    const cut = cutText(text);
    expect(cut).toBe(`${"a".repeat(1999)}…`);
    expect(cut.isWellFormed()).toBe(true);
    expect(cutText(`${"a".repeat(1998)}🎸🎸`)).toBe(`${"a".repeat(1998)}🎸…`);
  });
});
