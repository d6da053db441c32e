import { describe, expect, it } from "vitest";
import { mixerReducer, defaultPractice, practiceFields, type PracticeFields } from "../playback/tab";
import { resetLines } from "./resetTab";

const untouched = practiceFields(defaultPractice);
const with_ = (patch: Partial<PracticeFields>) => ({ ...untouched, ...patch });

describe("the lines of a reset", () => {
  it.each<[string, PracticeFields, string[]]>([
    ["an untouched tab", untouched, []],
    ["a loop on the fourth bar alone", with_({ loop: true, selection: { first: 3, last: 3 } }), ["Loop bar 4"]],
    ["a loop on the third to sixth bars", with_({ loop: true, selection: { first: 2, last: 5 } }), ["Loop bars 3–6"]],
    ["a selection that does not loop", with_({ selection: { first: 2, last: 5 } }), []],
    ["the click and a quieter metronome", with_({ click: true, clickVolume: 0 }), ["Click on", "Metronome 0 %"]],
    ["a solo", with_({ mix: mixerReducer(untouched.mix, { type: "solo", track: 1 }) }), ["Instrument Tracks"]],
    ["a volume", with_({ mix: mixerReducer(untouched.mix, { type: "volume", track: 0, percent: 73.6 }) }), ["Instrument Tracks"]],
  ])("%s", (_, fields, lines) => {
    expect(resetLines(fields, null, [])).toEqual(lines);
  });

  it.each([
    [{ track: 0, strings: [38, 45, 50, 55, 59, 64], capo: 2, shift: 0 }, "Tuning Drop D · Capo 2"],
    [{ track: 0, strings: [39, 44, 49, 54, 58, 63], capo: 0, shift: -1 }, "Tuning Half Step Down"],
  ])("names the stored retuning %#", (retuning, line) => {
    expect(resetLines(untouched, retuning, [])).toEqual([line]);
  });
});
