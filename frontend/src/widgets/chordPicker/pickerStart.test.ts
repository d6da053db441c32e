import { describe, expect, it, vi } from "vitest";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const { chordEntryById } = await import("../../theory/chordCatalogue");
const { pickerStart } = await import("./PickChordDialog");

describe("where the chord dialog opens", () => {
  it.each([
    ["adding", undefined, { tier: "beginner", query: "" }],
    ["an easy chord", "A:minor", { tier: "beginner", query: "" }],
    ["a medium chord", "G:seventh", { tier: "intermediate", query: "" }],
    ["a pro chord under its other root name", "Db:major9", { tier: "advanced", query: "" }],
    ["a chord outside the catalogue, by its name", "C:maj7#9", { tier: "beginner", query: "Cmaj7#9" }],
  ])("for %s", (_, id, start) => {
    expect(pickerStart(id === undefined ? undefined : chordEntryById(id))).toEqual(start);
  });
});
