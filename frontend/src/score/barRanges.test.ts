import { describe, expect, it } from "vitest";
import { extractBars, playingOrder, rangeOrder, repeatGroups, selectionOrder } from "./barRanges";
import { gp7File, scoreFromTex } from "./fixtures";
import { importScoreWith } from "./guitarPro";
import { toTabModel } from "./tabModel";

type Header = { repeatStart: boolean; repeatCount: number; endings: number[] };
const bar = (repeatStart = false, repeatCount = 0, endings: number[] = []): Header => ({ repeatStart, repeatCount, endings });

describe("playing order", () => {
  it("follows repeats and alternate endings", () => {
    const cases: [string, Header[], number[]][] = [
      ["straight", [bar(), bar(), bar()], [0, 1, 2]],
      ["a repeat over bars 0-1 played twice", [bar(true), bar(false, 2), bar(), bar()], [0, 1, 0, 1, 2, 3]],
      ["a repeat without its start goes back to the beginning", [bar(), bar(false, 3), bar()], [0, 1, 0, 1, 0, 1, 2]],
      [
        "first and second endings",
        [bar(), bar(), bar(true), bar(false, 2, [1]), bar(false, 0, [2]), bar()],
        [0, 1, 2, 3, 2, 4, 5],
      ],
      [
        "three passes with endings 1-2 and 3",
        [bar(true), bar(false, 3, [1, 2]), bar(false, 0, [3]), bar()],
        [0, 1, 0, 1, 0, 2, 3],
      ],
      ["two repeats in a row", [bar(true), bar(false, 2), bar(true), bar(false, 2)], [0, 1, 0, 1, 2, 3, 2, 3]],
    ];
    for (const [name, bars, order] of cases) expect(playingOrder(bars), name).toEqual(order);
  });

  it("stops at the safety limit", () => {
    expect(playingOrder([bar(true, 1000000)]).length).toBe(100000);
  });

  it("groups repeats with their endings and plays a cut repeat straight", () => {
    const bars = [bar(), bar(), bar(true), bar(false, 2, [1]), bar(false, 0, [2]), bar()];
    expect(repeatGroups(bars)).toEqual([{ first: 2, last: 4 }]);
    expect(rangeOrder(bars, 2, 4)).toEqual([2, 3, 2, 4]);
    expect(rangeOrder(bars, 3, 5)).toEqual([3, 4, 5]);
    expect(rangeOrder([bar(true), bar(false, 2), bar()], 1, 2)).toEqual([1, 2]);
    expect(selectionOrder(bars, { first: 1, last: 2 })).toEqual([0, 1]);
    expect(selectionOrder(bars, { first: 9, last: 12 })).toEqual([0, 1, 2, 3, 2, 4, 5]);
    expect(selectionOrder(bars, { first: 5, last: 3 })).toEqual([4]);
    expect(selectionOrder(bars, null)).toEqual([0, 1, 2, 3, 2, 4, 5]);
  });
});

describe("extractBars", () => {
  const tex = `\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
3.6.2 5.6.2 | 5.6{-}.2 7.5{h}.2 | \\ro 9.5.1 | \\rc 2 3.6.1 | 3.6{-}.1 |
\\track "B" \\staff {tabs} \\tuning (G2 D2 A1 E1) . 0.4.1 | 0.4.1 | 0.4.1 | 0.4.1 | 0.4.1`;
  const model = toTabModel(importScoreWith(gp7File(scoreFromTex(tex)), "utf-8").score);

  it("lays the range's bars end to end in playing order, for one track", () => {
    const cut = extractBars(model, 1, { first: 3, last: 5 });
    expect(cut.tracks.map((t) => [t.index, t.name])).toEqual([[0, "B"]]);
    expect(cut.masterBars.map((b) => [b.index, b.start, b.repeatStart, b.repeatCount])).toEqual([
      [0, 0, false, 0],
      [1, 3840, false, 0],
      [2, 7680, false, 0],
      [3, 11520, false, 0],
      [4, 15360, false, 0],
    ]);
    expect(cut.tracks[0]!.bars.map((b) => [b.index, b.voices[0]!.beats[0]!.tick])).toEqual([
      [0, 0],
      [1, 3840],
      [2, 7680],
      [3, 11520],
      [4, 15360],
    ]);
    expect(cut.tracks[0]!.bars).toBe(cut.tracks[0]!.staves[0]!.bars);
  });

  it("cuts ties and legato that point outside the range or across a jump", () => {
    const firstNote = (m: typeof model, barIndex: number, beat = 0) =>
      m.tracks[0]!.bars[barIndex]!.voices[0]!.beats[beat]!.notes[0]!;
    expect(firstNote(model, 0, 1).tieTo).toBe(true);
    expect(firstNote(model, 1).tieFrom).toBe(true);
    expect(firstNote(model, 1, 1).legato).toBe("hammer");
    const second = extractBars(model, 0, { first: 2, last: 2 });
    expect(firstNote(second, 0)).toMatchObject({ tieFrom: false, tieTo: false });
    expect(firstNote(second, 0, 1).legato).toBeNull();
    const whole = extractBars(model, 0, { first: 1, last: 2 });
    expect(firstNote(whole, 0, 1).tieTo).toBe(true);
    expect(firstNote(whole, 1).tieFrom).toBe(true);
    // the repeat's last bar ties into the next bar; before the jump back the tie is cut
    const repeat = extractBars(model, 0, { first: 3, last: 5 });
    expect(repeat.masterBars.length).toBe(5);
    expect(firstNote(model, 2).legatoFrom).toBe(true);
    expect(firstNote(repeat, 0).legatoFrom).toBe(false);
    expect(firstNote(repeat, 1).tieTo).toBe(false);
    expect(firstNote(repeat, 3).tieTo).toBe(true);
    expect(firstNote(repeat, 4).tieFrom).toBe(true);
  });
});
