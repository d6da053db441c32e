import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeInvoke, resetBackend } from "../test/backend";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const { foldRepeats, logError, logWarn, resetLogFold } = await import("./log");
type Entry = Parameters<typeof foldRepeats>[0];

beforeEach(() => {
  resetLogFold();
  resetBackend();
  fakeInvoke.mockClear();
});

function run(entries: Entry[]): string[] {
  const out: string[] = [];
  for (const entry of entries) foldRepeats(entry, (sent) => out.push(`${sent.level}:${sent.message}`));
  return out;
}

const same = (n: number): Entry[] => Array.from({ length: n }, () => ({ level: "error", source: "x", message: "boom" }));
const other: Entry = { level: "error", source: "x", message: "other" };

describe("folding repeats", () => {
  it.each([
    [1, ["error:boom", "error:other"]],
    [5, ["error:boom", "error:boom (5 times in all)", "error:other"]],
    [10, ["error:boom", "error:boom (10 times in a row)", "error:other"]],
    [12, ["error:boom", "error:boom (10 times in a row)", "error:boom (12 times in all)", "error:other"]],
    [100, ["error:boom", "error:boom (10 times in a row)", "error:boom (100 times in a row)", "error:other"]],
  ])("%i times then another", (n, expected) => {
    expect(run([...same(n), other])).toEqual(expected);
  });

  it("keeps entries that differ only in level apart", () => {
    expect(
      run([
        { level: "warn", source: "x", message: "boom" },
        { level: "error", source: "x", message: "boom" },
      ]),
    ).toEqual(["warn:boom", "error:boom"]);
  });

  it("sends each entry to the back end's logger with its level number and source", () => {
    logWarn("features", "none shown: x");
    logError("library", "its changes can't be followed: y");
    expect(fakeInvoke.mock.calls).toEqual([
      ["plugin:log|log", { level: 4, message: "none shown: x", location: "features" }],
      ["plugin:log|log", { level: 5, message: "its changes can't be followed: y", location: "library" }],
    ]);
  });

  it("cuts only errors: warnings go whole", () => {
    const long = "a".repeat(5000);
    logError("x", long);
    logWarn("y", long);
    const messages = fakeInvoke.mock.calls.map((call) => (call[1] as { message: string }).message);
    expect(messages[0]).toBe(`${"a".repeat(2000)}…`);
    expect(messages[1]).toHaveLength(5000);
  });

  it("never fails its caller when the send fails", () => {
    fakeInvoke.mockImplementationOnce(() => {
      throw new Error("no bridge");
    });
    expect(() => logError("x", "y")).not.toThrow();
  });
});
