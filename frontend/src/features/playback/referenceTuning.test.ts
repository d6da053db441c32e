// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { chordEntryById } from "../../theory/chordCatalogue";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const r = await import("./referenceTuning");
const { queryClient } = await import("../../bridge/query");
const { tuningsKey } = await import("../tunings");

const own = {
  id: "custom-1",
  name: "Open C",
  instrument: "guitar",
  strings: [36, 43, 48, 55, 60, 64],
  short: null,
  flats: false,
  createdAt: 1,
};

beforeEach(() => {
  window.localStorage.clear();
  queryClient.removeQueries({ queryKey: tuningsKey });
});

describe("reading the reference tuning setting", () => {
  it.each([
    ['"dropD"', { tuning: "dropD", capo: 0 }],
    ['{"tuning":"dadgad","capo":3}', { tuning: "dadgad", capo: 3 }],
    ['{"tuning":"dadgad","capo":13}', { tuning: "dadgad", capo: 0 }],
    ['{"tuning":"dadgad","capo":-1}', { tuning: "dadgad", capo: 0 }],
    ['{"tuning":"dadgad","capo":2.5}', { tuning: "dadgad", capo: 0 }],
    ['{"capo":2}', { tuning: "standardE", capo: 0 }],
    ["not json", { tuning: "standardE", capo: 0 }],
  ])("reads %s as %j", (text, want) => {
    window.localStorage.setItem(r.referenceTuningKey, text);
    expect(r.readReferenceSetting()).toEqual(want);
  });

  it("takes an older scales screen's tuning when nothing is stored yet, and writes it at once", () => {
    window.localStorage.setItem("quavelin.scalesScreen", '{"tuning":"dropD","root":4}');
    expect(r.readReferenceSetting()).toEqual({ tuning: "dropD", capo: 0 });
    expect(window.localStorage.getItem(r.referenceTuningKey)).toBe('{"tuning":"dropD","capo":0}');
    window.localStorage.clear();
    r.readReferenceSetting();
    expect(window.localStorage.getItem(r.referenceTuningKey)).toBe('{"tuning":"standardE","capo":0}');
  });
});

describe("resolving the reference tuning", () => {
  it.each([
    ["halfStepDown", "halfStepDown"],
    ["fullStepDown", "standardE"],
    ["nothing-like-it", "standardE"],
    ["tab:38-45-50-55-59-64", "dropD"],
  ])("resolves %s to %s", (id, want) => {
    expect(r.resolveReferenceTuning(id, []).id).toBe(want);
  });

  it("shows the standard tuning until the user tunings load, then the user's, and falls back once it is deleted", () => {
    window.localStorage.setItem(r.referenceTuningKey, '{"tuning":"custom-1","capo":2}');
    r.reloadReferenceSetting();
    expect(r.referenceTuning.get().id).toBe("standardE");
    queryClient.setQueryData(tuningsKey, [own]);
    expect(r.referenceTuning.get().id).toBe("custom-1");
    expect(r.soundingTuning.get().strings).toEqual([38, 45, 50, 57, 62, 66]);
    queryClient.setQueryData(tuningsKey, []);
    expect(r.referenceTuning.get().id).toBe("standardE");
  });

  it("keeps the capo when the tuning changes and stores the setting only when it differs", () => {
    r.reloadReferenceSetting();
    r.setReferenceCapo(3);
    r.setReferenceTuning("dropD");
    expect(JSON.parse(window.localStorage.getItem(r.referenceTuningKey)!)).toEqual({ tuning: "dropD", capo: 3 });
    r.setReferenceCapo(20);
    expect(r.referenceCapo.get()).toBe(0);
    const listener = vi.fn();
    const stop = r.soundingTuning.subscribe(listener);
    r.setReferenceTuning("dropD");
    expect(listener).not.toHaveBeenCalled();
    stop();
  });
});

describe("the shape behind a capo", () => {
  it.each([
    ["D:major", undefined, 2, "C shape"],
    ["D:major", 6, 2, "C/E shape"],
    ["F#:minor7", undefined, 2, "Em7 shape"],
    ["D:major", undefined, 0, undefined],
  ])("%s over %s with capo %i is the %s", (id, bass, capo, want) => {
    const chord = chordEntryById(id)!;
    expect(r.capoShapeName(bass === undefined ? { chord } : { chord, bass }, capo)).toBe(want);
  });
});
