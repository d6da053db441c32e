// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { chunkIdsByFile, forgetReportedErrors, isFirstReport, parseStackFrames, reportInterfaceError, toInterfaceError } =
  await import("./errorReport");

beforeEach(() => {
  resetBackend();
  forgetReportedErrors();
});

describe("stack frames", () => {
  it("reads both the 'at' and the '@' forms", () => {
    const stack = [
      "TypeError: x is undefined",
      "    at async play (http://127.0.0.1:5/assets/index-a.js:10:5)",
      "    at http://127.0.0.1:5/assets/index-a.js:20:7",
      "new Player@app://localhost/assets/index-a.js:30:9",
      "app://localhost/assets/index-a.js:40:1",
      "    at native code",
      "",
      "    at Array.map (<anonymous>)",
    ].join("\n");
    expect(parseStackFrames(stack)).toEqual([
      { function: "play", file: "http://127.0.0.1:5/assets/index-a.js", line: 10, column: 5 },
      { function: "", file: "http://127.0.0.1:5/assets/index-a.js", line: 20, column: 7 },
      { function: "Player", file: "app://localhost/assets/index-a.js", line: 30, column: 9 },
      { function: "", file: "app://localhost/assets/index-a.js", line: 40, column: 1 },
      { function: "", file: "native code", line: null, column: null },
      { function: "Array.map", file: "<anonymous>", line: null, column: null },
    ]);
  });

  it("stops after fifty frames", () => {
    const stack = Array.from({ length: 70 }, (_, i) => `f${i}@a.js:${i}:1`).join("\n");
    expect(parseStackFrames(stack)).toHaveLength(50);
  });

  it("names the bundle of each file from the chunk table", () => {
    const ids = chunkIdsByFile({ "Error\n    at http://h/assets/index.js:1:1": "0b5e" });
    const error = new Error("x");
    error.stack = "Error: x\n    at f (http://h/assets/index.js:9:9)\n    at g (http://h/other.js:1:1)";
    const frames = toInterfaceError("error", error, undefined, ids).frames;
    expect(frames.map((f) => f.chunkId)).toEqual(["0b5e", undefined]);
    expect("chunkId" in frames[1]!).toBe(false);
  });
});

describe("the error sent", () => {
  it("uses the event's place when the thrown value has no stack", () => {
    const sent = toInterfaceError("error", "Script error.", { file: "http://h/a.js", line: 3, column: 4 }, new Map());
    expect(sent).toEqual({
      source: "error",
      name: "Error",
      message: "Script error.",
      frames: [{ function: "", file: "http://h/a.js", line: 3, column: 4 }],
    });
  });

  it("cuts a long message without splitting a surrogate pair", () => {
    const sent = toInterfaceError("unhandledrejection", `${"x".repeat(1999)}🎸tail`, undefined, new Map());
    expect(sent.message).toBe(`${"x".repeat(1999)}…`);
    expect(sent.message.isWellFormed()).toBe(true);
  });

  it("goes once per name, message and first frame, and again after a consent answer", async () => {
    const error = new Error("boom");
    error.stack = "Error: boom\n    at f (a.js:1:2)";
    reportInterfaceError("error", error);
    reportInterfaceError("error", error);
    const other = new Error("boom");
    other.stack = "Error: boom\n    at g (a.js:5:6)";
    reportInterfaceError("error", other);
    expect(backend.callsOf("error_report")).toHaveLength(2);
    forgetReportedErrors();
    reportInterfaceError("error", error);
    expect(backend.callsOf("error_report")).toHaveLength(3);
  });

  it("stops after a hundred different errors", () => {
    const set = new Set<string>();
    const answers = Array.from({ length: 101 }, (_, i) =>
      isFirstReport(set, { source: "error", name: "Error", message: `e${i}`, frames: [] }),
    );
    expect(answers.filter(Boolean)).toHaveLength(100);
    expect(answers[100]).toBe(false);
  });
});
