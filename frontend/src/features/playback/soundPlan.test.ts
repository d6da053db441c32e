import { describe, expect, it } from "vitest";
import type { PackIndexEntry } from "../../bridge/records";
import {
  buildSoundPlan,
  choiceFromStored,
  programName,
  resolveTrackSound,
  samePlan,
  soundMarker,
  soundMenu,
  storedFromChoice,
  toneForUse,
  usablePacks,
  type SoundTrack,
} from "./soundPlan";

function pack(id: string | null, more: Partial<PackIndexEntry> = {}): PackIndexEntry {
  return {
    folder: `/p/${id}`,
    id,
    name: `Pack ${id}`,
    version: "1",
    licence: "",
    credits: [],
    shipped: true,
    instruments: [],
    tones: [],
    broken: null,
    ...more,
  };
}
const electric = (id: string, uses: string[]) => ({ id, name: id, role: "electric", uses });
const tone = (id: string, use: string) => ({ id, name: id, use });

const guitar = (program: number, index = 0): SoundTrack => ({ index, program, percussion: false, stringed: true });
const drums: SoundTrack = { index: 9, program: 0, percussion: true, stringed: false };

describe("resolving a track's sound", () => {
  const cleanPack = pack("a", { instruments: [electric("strat", ["clean"])], tones: [tone("twin", "clean")] });

  it("gives a clean guitar its pack's clean tone, else the first pack's", () => {
    expect(resolveTrackSound([cleanPack], guitar(27), "file")).toEqual({
      sound: "clean",
      instrument: { pack: "a", instrument: "strat" },
    });
    const plan = buildSoundPlan([guitar(27)], new Map(), [cleanPack]);
    expect(plan.tracks.get(0)).toMatchObject({ kind: "pack", slot: 0, tone: { pack: "a", tone: "twin" } });
    const toneless = pack("a", { instruments: [electric("strat", ["clean"])] });
    const other = pack("b", { tones: [tone("deluxe", "clean")] });
    expect(buildSoundPlan([guitar(27)], new Map(), [toneless, other]).tracks.get(0)).toMatchObject({
      tone: { pack: "b", tone: "deluxe" },
    });
  });

  it.each([
    ["a distortion track with crunch and clean tones only", "high_gain", [tone("c", "crunch"), tone("k", "clean")], "c"],
    ["a crunch track with a clean tone only", "crunch", [tone("k", "clean")], "k"],
    ["a bass track without a bass tone", "bass", [tone("k", "clean")], null],
  ])("%s", (_, use, tones, want) => {
    expect(toneForUse([pack("a", { tones })], use, "a")?.tone ?? null).toBe(want);
  });

  it("falls back from a sound no pack offers to the default, then to the track's program", () => {
    const bassOnly = pack("a", { instruments: [{ id: "p", name: "P", role: "bass", uses: [] }] });
    expect(resolveTrackSound([bassOnly], guitar(30), { sound: "distortion" })).toEqual({ program: 30 });
    expect(resolveTrackSound([bassOnly], guitar(33), { sound: "distortion" })).toEqual({
      sound: "bass",
      instrument: { pack: "a", instrument: "p" },
    });
    expect(resolveTrackSound([bassOnly], drums, { program: 40 })).toEqual({ program: 0 });
  });

  it("shares one slot between tracks of one instrument and offers nothing from broken or unnamed packs", () => {
    const a = pack("a", { instruments: [electric("lp", ["high_gain", "crunch"])] });
    const plan = buildSoundPlan([guitar(30, 0), guitar(29, 1)], new Map(), [a]);
    expect(plan.slots).toEqual([{ pack: "a", instrument: "lp" }]);
    expect([...plan.tracks.values()].map((e) => e.kind === "pack" && e.slot)).toEqual([0, 0]);
    const broken = pack("b", { broken: "bad", instruments: [electric("x", ["clean"])] });
    const unnamed = pack(null, { instruments: [electric("y", ["clean"])] });
    expect(usablePacks([broken, unnamed])).toEqual([]);
    expect(buildSoundPlan([guitar(27)], new Map(), [broken, unnamed]).tracks.get(0)).toEqual({ kind: "gm", program: 27 });
    expect(samePlan(plan, buildSoundPlan([guitar(30, 0), guitar(29, 1)], new Map(), [a]))).toBe(true);
  });

  it("hints at a pack sound for a nylon guitar left on General MIDI while an electric instrument exists", () => {
    const a = pack("a", { instruments: [electric("lp", ["high_gain"])] });
    const plan = buildSoundPlan([guitar(24)], new Map(), [a]);
    expect(plan.tracks.get(0)).toEqual({ kind: "gm", program: 24 });
    expect(soundMarker(guitar(24), undefined, plan.tracks.get(0), [a])).toBe("hint");
    expect(soundMarker(guitar(24), "file", plan.tracks.get(0), [a])).toBe("plain");
    expect(soundMarker(guitar(24), { program: 30 }, plan.tracks.get(0), [a])).toBe("chosen");
  });
});

describe("stored choices, names and the menu", () => {
  it("round-trips stored track sounds", () => {
    expect(choiceFromStored({ sound: null, program: null })).toBe("file");
    expect(choiceFromStored({ sound: null, program: 5 })).toEqual({ program: 5 });
    expect(choiceFromStored({ sound: "bass", program: null })).toEqual({ sound: "bass" });
    expect(storedFromChoice(2, { program: 5 })).toEqual({ track: 2, sound: null, program: 5 });
  });

  it("names programs, and puts Acoustic before Bass in the menu", () => {
    expect([programName(87), programName(128), programName(-1)]).toEqual(["Lead 8 (bass + lead)", "Program 128", "Program -1"]);
    const a = pack("a", { instruments: [electric("lp", ["clean"]), { id: "p", name: "P", role: "bass", uses: [] }] });
    const menu = soundMenu(guitar(27), "file", [a]);
    expect(menu.sounds.map((s) => s.value)).toEqual(["distortion", "crunch", "clean", "gm:25", "bass"]);
    expect(menu.checked).toBe("clean");
    expect(menu.sounds.find((s) => s.value === "clean")?.choice).toBe("file");
    const kit = soundMenu(drums, "file", []);
    expect(kit.generalMidi).toMatchObject({ kind: "kit", item: { value: "gm", tab: true } });
  });
});
