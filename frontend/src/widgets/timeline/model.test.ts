import { describe, expect, it } from "vitest";
import {
  barsUsed,
  blockColour,
  chordsForUpdate,
  emptyTimeline,
  moveBlock,
  placeNewBlock,
  readTimeline,
  resizeBlock,
  timelineModified,
  timelineReducer,
  trimBlocks,
  type TimelineAction,
  type TimelineBlock,
  type TimelineState,
} from "./model";

const block = (chord: string, start: number, length: number, extra: Partial<TimelineBlock> = {}): TimelineBlock => ({
  chord,
  bass: null,
  start,
  length,
  ...extra,
});
const extents = (blocks: readonly TimelineBlock[]) => blocks.map((b) => [b.chord, b.start, b.length]);
const run = (state: TimelineState, ...actions: TimelineAction[]) => actions.reduce(timelineReducer, state);
const withBlocks = (blocks: TimelineBlock[], bars = 4): TimelineState => ({ ...emptyTimeline, blocks, bars });

describe("placing, moving and resizing blocks", () => {
  it.each([
    ["on an empty lane at tick 5000", [], 5000, 15360, [["C:major", 4800, 3840]], 0],
    ["near the end, where only an eighth is left", [], 15000, 15360, [["C:major", 14880, 480]], 0],
    ["before the start", [], -300, 15360, [["C:major", 0, 3840]], 0],
    [
      "over the middle of a two-bar block, which it splits",
      [block("G:major", 0, 7680)],
      1920,
      15360,
      [
        ["G:major", 0, 1920],
        ["C:major", 1920, 3840],
        ["G:major", 5760, 1920],
      ],
      1,
    ],
    [
      "over the ends of two blocks, which it shortens",
      [block("G:major", 0, 3840), block("D:major", 3840, 3840)],
      2400,
      15360,
      [
        ["G:major", 0, 2400],
        ["C:major", 2400, 3840],
        ["D:major", 6240, 1440],
      ],
      1,
    ],
  ] as const)("a new block %s", (_, blocks, tick, end, want, index) => {
    const placed = placeNewBlock(blocks, "C:major", null, tick, end);
    expect(extents(placed.blocks)).toEqual(want);
    expect(placed.index).toBe(index);
  });

  it("keeps a new block's frets and bass", () => {
    const placed = placeNewBlock([], "C:major", 4, 0, 15360, [null, 3, 2, 0, 1, 0]);
    expect(placed.blocks[0]).toEqual({ chord: "C:major", bass: 4, start: 0, length: 3840, frets: [null, 3, 2, 0, 1, 0] });
  });

  const two = [block("G:major", 0, 1920), block("D:major", 3840, 1920)];
  it.each([
    [
      "to the nearest grid line",
      0,
      1000,
      false,
      [
        ["G:major", 960, 1920],
        ["D:major", 3840, 1920],
      ],
    ],
    [
      "no further than the end",
      0,
      20000,
      false,
      [
        ["D:major", 3840, 1920],
        ["G:major", 13440, 1920],
      ],
    ],
    [
      "as a copy, leaving the first in place",
      0,
      7680,
      true,
      [
        ["G:major", 0, 1920],
        ["D:major", 3840, 1920],
        ["G:major", 7680, 1920],
      ],
    ],
    [
      "onto another block, cutting it",
      1,
      480,
      false,
      [
        ["G:major", 0, 480],
        ["D:major", 480, 1920],
      ],
    ],
  ] as const)("moves a block %s", (_, index, tick, copy, want) => {
    expect(extents(moveBlock(two, index, tick, copy, 15360).blocks)).toEqual(want);
  });

  it.each([
    [
      "the end edge to the nearest grid line",
      "end",
      2500,
      [
        ["G:major", 0, 2400],
        ["D:major", 3840, 1920],
      ],
    ],
    [
      "the end edge no shorter than an eighth",
      "end",
      -500,
      [
        ["G:major", 0, 480],
        ["D:major", 3840, 1920],
      ],
    ],
    [
      "the end edge over the next block",
      "end",
      4800,
      [
        ["G:major", 0, 4800],
        ["D:major", 4800, 960],
      ],
    ],
    ["the end edge no further than the end", "end", 99999, [["G:major", 0, 15360]]],
    [
      "the start edge, no later than an eighth before its end",
      "start",
      1900,
      [
        ["G:major", 1440, 480],
        ["D:major", 3840, 1920],
      ],
    ],
    [
      "the start edge, no earlier than 0",
      "start",
      -2000,
      [
        ["G:major", 0, 1920],
        ["D:major", 3840, 1920],
      ],
    ],
  ] as const)("resizes %s", (_, edge, tick, want) => {
    expect(extents(resizeBlock(two, 0, edge, tick, 15360).blocks)).toEqual(want);
  });

  it("trims to an end and counts the bars used", () => {
    const blocks = [block("C:major", 0, 3840), block("G:major", 6720, 1920), block("D:major", 7680, 960)];
    expect(extents(trimBlocks(blocks, 7680))).toEqual([
      ["C:major", 0, 3840],
      ["G:major", 6720, 960],
    ]);
    expect([barsUsed([]), barsUsed(blocks), barsUsed([block("C:major", 0, 3841)])]).toEqual([0, 3, 2]);
  });
});

describe("the timeline reducer", () => {
  it("trims the blocks when the bars go from 4 to 2, and undo brings them back", () => {
    const start = withBlocks([block("C:major", 0, 3840), block("G:major", 6720, 1920), block("D:major", 7680, 960)]);
    const two = run(start, { type: "bars", bars: 2 });
    expect(two.bars).toBe(2);
    expect(extents(two.blocks)).toEqual([
      ["C:major", 0, 3840],
      ["G:major", 6720, 960],
    ]);
    const back = run(two, { type: "undo" });
    expect(back.bars).toBe(4);
    expect(back.blocks).toEqual(start.blocks);
    expect(run(back, { type: "redo" }).blocks).toEqual(two.blocks);
  });

  it("keeps the last fifty undo steps of fifty-one edits", () => {
    let state = emptyTimeline;
    for (let i = 0; i < 51; i++) state = run(state, { type: "change", blocks: [block("C:major", i * 480, 480)], select: 0 });
    expect(state.undo).toHaveLength(50);
    // the oldest kept step is the one after the very first edit
    expect(state.undo[0]!.blocks).toEqual([block("C:major", 0, 480)]);
    for (let i = 0; i < 60; i++) state = run(state, { type: "undo" });
    expect(state.blocks).toEqual([block("C:major", 0, 480)]);
    expect(state.redo).toHaveLength(50);
  });

  it("adds no step for a selection, nor for a change that changes nothing", () => {
    const start = withBlocks([block("C:major", 0, 3840)]);
    const selected = run(start, { type: "select", index: 0 });
    expect(selected.selected).toBe(0);
    expect(selected.undo).toEqual([]);
    const same = run(selected, { type: "change", blocks: [block("C:major", 0, 3840)], select: null });
    expect(same.undo).toEqual([]);
    expect(same.selected).toBeNull();
    const refretted = run(same, {
      type: "change",
      blocks: [block("C:major", 0, 3840, { frets: [0, 3, 2, 0, 1, 0] })],
      select: 0,
    });
    expect(refretted.undo).toHaveLength(1);
  });

  it("removes the selected block only, and clears blocks and held but not bars", () => {
    const start = { ...withBlocks([block("C:major", 0, 3840), block("G:major", 3840, 3840)], 6), held: "p1" };
    expect(run(start, { type: "remove" })).toBe(start);
    const removed = run(start, { type: "select", index: 1 }, { type: "remove" });
    expect(extents(removed.blocks)).toEqual([["C:major", 0, 3840]]);
    expect(removed.selected).toBeNull();
    const cleared = run(start, { type: "clear" });
    expect([cleared.blocks, cleared.held, cleared.bars]).toEqual([[], null, 6]);
  });

  it("holds a new id in the history that held the old one, without a step of its own", () => {
    let state = run(emptyTimeline, { type: "change", blocks: [block("C:major", 0, 480)], select: 0 });
    state = run(state, { type: "open", blocks: [block("G:major", 0, 480)], held: "other", bars: 2 });
    state = run(state, { type: "change", blocks: [block("D:major", 0, 480)], select: 0 }, { type: "undo" });
    state = run(state, { type: "hold", held: "saved" });
    expect(state.held).toBe("saved");
    expect(state.undo.map((s) => s.held)).toEqual([null, null]);
    expect(state.redo.map((s) => s.held)).toEqual(["saved"]);
    expect(run(state, { type: "undo" }).held).toBeNull();
  });

  it.each([
    [0, 1],
    [1, 1],
    [16, 16],
    [17, 16],
  ])("bars %i become %i", (bars, want) => {
    expect(run(emptyTimeline, { type: "bars", bars }).bars).toBe(want);
  });
});

describe("reading a stored timeline", () => {
  it.each([
    ["not an object", "text", [], 4, null],
    ["a list", [], [], 4, null],
    ["no blocks", { bars: 8, held: "p" }, [], 8, "p"],
    ["bars out of range", { blocks: [], bars: 40 }, [], 16, null],
    ["bars that are no integer", { blocks: [], bars: 2.5, held: 3 }, [], 4, null],
  ])("%s", (_, value, blocks, bars, held) => {
    const state = readTimeline(value);
    expect([state.blocks, state.bars, state.held, state.selected, state.undo]).toEqual([blocks, bars, held, null, []]);
  });

  it("keeps the good blocks and drops exactly the bad ones", () => {
    const good = block("C:major", 0, 1920);
    const state = readTimeline({
      blocks: [
        good,
        block("Q:major", 1920, 480), // a chord that does not read
        block("G:major", 1440, 960), // starts before the previous kept block's end
        block("D:major", 1920, 500), // off the grid
        block("D:major", 2400, 0),
        { ...block("D:major", 2400, 480), bass: 12 },
        { ...block("D:major", 2400, 480), frets: [0, 1] },
        { ...block("D:major", 2400, 480), frets: [0, 1, 25] },
        "a block",
        { ...block("A:minor", 2400, 480), bass: 9, frets: [null, 0, 2, 2, 1, 0] },
        block("E:minor", 61440 - 480, 960), // past 16 bars
        block("E:minor", 60960, 480),
      ],
      bars: 1,
    });
    expect(state.blocks).toEqual([
      good,
      { chord: "A:minor", bass: 9, start: 2400, length: 480, frets: [null, 0, 2, 2, 1, 0] },
      block("E:minor", 60960, 480),
    ]);
    // at least the bars the blocks use
    expect(state.bars).toBe(16);
  });
});

describe("the saved copy", () => {
  const saved = {
    bars: 4,
    chords: [
      block("C:major", 0, 3840),
      block("Zz:major", 3840, 3840),
      block("Zz:minor", 7680, 3840),
      block("Zz:minor", 15360, 480),
    ],
  };

  it("keeps the unreadable saved chords that fit between the timeline's blocks", () => {
    const blocks = [block("C:major", 0, 3840), block("G:major", 9000 - 840, 960)];
    expect(extents(chordsForUpdate(blocks, 4, saved.chords))).toEqual([
      ["C:major", 0, 3840],
      ["Zz:major", 3840, 3840],
      ["G:major", 8160, 960],
    ]);
  });

  it("counts the timeline modified when bars or readable blocks differ", () => {
    const opened = { blocks: [block("C:major", 0, 3840)], bars: 4, held: "p" };
    expect(timelineModified(opened, undefined)).toBe(false);
    expect(timelineModified(opened, { ...saved, chords: saved.chords.slice(0, 3) })).toBe(false);
    expect(timelineModified({ ...opened, bars: 5 }, saved)).toBe(true);
    expect(timelineModified({ ...opened, blocks: [block("C:major", 0, 1920)] }, saved)).toBe(true);
  });

  it("colours a block by its root, and an unreadable one not at all", () => {
    expect(blockColour({ chord: "C:major" })).toBe("oklch(0.46 0.1 130)");
    expect(blockColour({ chord: "G:minor" })).toBe(`oklch(0.46 0.1 ${(130 + ((35 * 7) % 12) * 22) % 360})`);
    expect(blockColour({ chord: "Q:major" })).toBeNull();
  });
});

describe("placing a chord from the keyboard", () => {
  const bar = 3840;
  it.each([
    ["the first bar of an empty timeline", [], 4, [["C:major", 0, bar]], 4],
    [
      "the first bar left free, before a later block",
      [block("G:major", bar, bar)],
      4,
      [
        ["C:major", 0, bar],
        ["G:major", bar, bar],
      ],
      4,
    ],
    [
      "past a block that reaches into a bar",
      [block("G:major", 0, bar + 1920)],
      4,
      [
        ["G:major", 0, bar + 1920],
        ["C:major", 2 * bar, bar],
      ],
      4,
    ],
    [
      "a bar added when every bar holds a chord",
      [block("G:major", 0, 2 * bar)],
      2,
      [
        ["G:major", 0, 2 * bar],
        ["C:major", 2 * bar, bar],
      ],
      3,
    ],
  ] as const)("%s", (_, blocks, bars, placed, barsAfter) => {
    const state = run(withBlocks([...blocks], bars), { type: "append", chord: "C:major", bass: null });
    expect(extents(state.blocks)).toEqual(placed);
    expect(state.bars).toBe(barsAfter);
    expect(state.blocks[state.selected!]!.chord).toBe("C:major");
    expect(run(state, { type: "undo" }).blocks).toEqual(blocks);
  });

  it("changes nothing on a full timeline of sixteen bars", () => {
    const full = withBlocks([block("G:major", 0, 16 * bar)], 16);
    expect(run(full, { type: "append", chord: "C:major", bass: null })).toBe(full);
  });
});
