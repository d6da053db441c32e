// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { scaleById } from "../../theory/scales";

vi.mock("../../bridge/bridge", async () => (await import("../../test/backend")).bridgeMock());

const s = await import("./scalesState");
const { scalePositions } = await import("../../theory/positions");
const { tuningById } = await import("../../theory/tunings");

describe("the stored scales screen state", () => {
  it.each([
    ['{"pattern":"minorPentatonic","position":6}', { pattern: "minorPentatonic", position: null }],
    ['{"pattern":"ionian","position":6}', { pattern: "ionian", position: 6 }],
    [
      '{"pattern":"gone","root":12,"labels":"frets","degree":8}',
      { pattern: "minorPentatonic", root: 9, labels: "degrees", degree: 1 },
    ],
    ['{"root":4,"colours":true,"fiveToneShape":"box"}', { root: 4, colours: true, fiveToneShape: "box" }],
    ["[1,2]", s.defaultScalesState],
    ["{", s.defaultScalesState],
  ])("reads %s field by field", (text, want) => {
    expect(s.readScalesState(text)).toMatchObject(want);
  });

  it("drops a position the new pattern lacks, and keeps one it has", () => {
    s.mergeScalesState({ pattern: "ionian", position: 6 });
    s.setScalePattern(scaleById("dorian")!);
    expect(s.scalesScreenState.get().position).toBe(6);
    s.setScalePattern(scaleById("minorPentatonic")!);
    expect(s.scalesScreenState.get().position).toBeNull();
    expect(JSON.parse(window.localStorage.getItem(s.scalesStateKey)!)).toMatchObject({
      pattern: "minorPentatonic",
      position: null,
    });
  });
});

describe("the shape control", () => {
  const standard = tuningById("standardE")!;
  it("is absent for the whole-tone scale and disabled without a position", () => {
    const whole = scaleById("wholeTone")!;
    expect(s.shapeSwitch(whole, scalePositions(0, whole, standard), null, "box")).toBeUndefined();
    const pent = scaleById("minorPentatonic")!;
    expect(s.shapeSwitch(pent, scalePositions(9, pent, standard), null, "per-string")).toEqual({
      tonesAString: 2,
      value: "per-string",
      disabled: true,
      perStringDisabled: false,
    });
  });

  it("reads the box where the chosen position has no per-string shape", () => {
    const pent = scaleById("minorPentatonic")!;
    const positions = scalePositions(9, pent, standard).map((p, i) => (i === 1 ? { ...p, perString: [] } : p));
    expect(s.shapeSwitch(pent, positions, 2, "per-string")).toMatchObject({ value: "box", perStringDisabled: true });
  });
});
