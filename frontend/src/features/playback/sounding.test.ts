import { describe, expect, it } from "vitest";
import { createStore } from "../../services/store";
import { followSounding, reportSounding, somethingSounding } from "./sounding";

describe("what sounds", () => {
  it("is anything that sounds, until the last of them stops", () => {
    const metronome = createStore<"stopped" | "playing">("stopped");
    const scale = createStore<number | null>(null);
    followSounding(metronome, (phase) => phase !== "stopped");
    followSounding(scale, (note) => note !== null);
    expect(somethingSounding()).toBe(false);
    metronome.set("playing");
    scale.set(3);
    metronome.set("stopped");
    expect(somethingSounding()).toBe(true);
    scale.set(null);
    expect(somethingSounding()).toBe(false);
  });

  it("counts a source once however often it reports", () => {
    const player = {};
    reportSounding(player, true);
    reportSounding(player, true);
    reportSounding(player, false);
    expect(somethingSounding()).toBe(false);
  });
});
