import { beforeEach, describe, expect, it, vi } from "vitest";
import { backend, Rejection, resetBackend } from "../../test/backend";
import { tuningById } from "../../theory/tunings";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const t = await import("./userTunings");
const { queryClient, libraryListError, ignoreFailure } = await import("../../bridge/query");

const record = {
  id: "custom-1",
  name: "Low Open",
  instrument: "guitar",
  strings: [36, 43, 48, 55, 60, 64],
  short: null,
  flats: false,
  createdAt: 1,
};
const own = [t.userTuning(record)];
const form = (name: string, instrument = "guitar") => ({ ...t.newForm(tuningById("standardE")!), name, instrument });

beforeEach(() => resetBackend());

describe("typing a note", () => {
  it.each([
    ["E2", 40],
    ["c#4", 61],
    [" Bb1 ", 34],
    ["B♭1", 34],
    ["C0", 12],
    ["H2", undefined],
    ["E10", undefined],
    ["Cb", undefined],
    ["C7", undefined],
  ])("reads %s as %s", (text, pitch) => {
    expect(t.noteEntry(text)).toBe(pitch);
  });
});

describe("the tuning form", () => {
  it.each([
    ["  drop d ", "guitar", null, "Drop D"],
    ["drop d", "bass", null, undefined],
    ["LOW open", "guitar", null, "Low Open"],
    ["low OPEN", "guitar", "custom-1", undefined],
    ["low open", "ukulele", null, undefined],
    ["   ", "guitar", null, undefined],
  ])("the name %j on %s (editing %s) is taken by %s", (name, instrument, editing, taken) => {
    expect(t.tuningNameTaken(form(name, instrument), own, editing)?.name).toBe(taken);
    expect(t.canSaveForm(form(name, instrument), own, editing)).toBe(taken === undefined && name.trim() !== "");
  });

  it("names a copy within 40 characters", () => {
    expect(t.copyName("x".repeat(38))).toBe(`${"x".repeat(38)} c`);
    expect(t.copyName("Open C")).toBe("Open C copy");
    expect(t.formFields({ ...form("  Mine "), short: null })).toMatchObject({ name: "Mine", strings: [40, 45, 50, 55, 59, 64] });
  });
});

describe("changing the user tunings", () => {
  it("shows a refused create with the list until the list loads again", async () => {
    backend.answers.set("library_tunings", [record]);
    await queryClient.fetchQuery(t.tuningsQuery);
    backend.answers.set("library_create_tuning", new Rejection("a tuning out of range"));
    await expect(
      t.createUserTuning({ name: "X", instrument: "guitar", strings: [1], short: null, flats: false }),
    ).rejects.toThrow("a tuning out of range");
    const state = () => queryClient.getQueryState(t.tuningsKey)!;
    expect(libraryListError("tunings", state())).toBe("a tuning out of range");
    await new Promise((resolve) => setTimeout(resolve, 2));
    await queryClient.refetchQueries({ queryKey: t.tuningsKey });
    expect(libraryListError("tunings", state())).toBeNull();
    await t.deleteUserTuning("custom-1").catch(ignoreFailure);
    expect(t.cachedUserTunings()?.map((u) => u.id)).toEqual(["custom-1"]);
  });
});
