import { describe, expect, it } from "vitest";
import type { PracticeLog, ProgressEntryWithExercise, Rating } from "../../bridge/records";
import { exercise, tab } from "../../test/records";
import {
  buildProgress,
  calendarLevel,
  calendarMove,
  chartMove,
  columnHeight,
  daySessions,
  entriesByExercise,
  gainCurve,
  largestRemainder,
  periodFirst,
  resolvePick,
  scaleTop,
  type Period,
  type ProgressInputs,
} from "./buildProgress";
import { addDays, dayOf } from "./days";

const at = (year: number, month: number, day: number, hour = 12, minute = 0) =>
  new Date(year, month, day, hour, minute).getTime();
let logId = 0;
const log = (startedAt: number, seconds: number, over: Partial<PracticeLog> = {}): PracticeLog => ({
  id: String(++logId).padStart(6, "0"),
  kind: "metronome",
  exerciseId: null,
  tabId: null,
  name: "Metronome",
  startedAt,
  seconds,
  ...over,
});
let entryId = 0;
const entry = (exerciseId: string, recordedAt: number, bpm: number, rating: Rating = "good"): ProgressEntryWithExercise => ({
  exerciseId,
  id: String(++entryId).padStart(6, "0"),
  recordedAt,
  bpm,
  rating,
  seconds: 60,
});
const model = (over: Partial<ProgressInputs>) =>
  buildProgress({
    logs: [],
    entries: [],
    exercises: [],
    tabs: [],
    now: at(2026, 11, 14, 18),
    period: "week",
    held: null,
    ...over,
  });

describe("periods", () => {
  it.each([
    ["week", at(2026, 0, 3), at(2025, 11, 28)],
    ["month", at(2026, 2, 1), at(2026, 0, 31)],
    // A leap year's February has 29 days.
    ["month", at(2024, 2, 1), at(2024, 1, 1)],
    ["year", at(2026, 0, 15), at(2025, 1, 1)],
    ["year", at(2026, 11, 31), at(2026, 0, 1)],
  ] as const)("%s ending %d starts %d", (period, now, first) => {
    expect(periodFirst(period as Period, dayOf(now))).toBe(dayOf(first));
  });

  it("compares a week with the seven days before it", () => {
    const now = at(2026, 0, 3, 20);
    const up = model({ now, logs: [log(at(2026, 0, 1), 600), log(at(2025, 11, 26), 400)] });
    expect([up.seconds, up.previous]).toEqual([600, 400]);
    const none = model({ now, logs: [log(at(2025, 11, 22), 400)] });
    expect([none.seconds, none.previous]).toEqual([0, 400]);
    expect(model({ now, logs: [log(at(2026, 0, 1), 600)] }).previous).toBeNull();
    expect(model({ now, period: "year", logs: [log(at(2025, 5, 1), 600)] }).previous).toBeNull();
  });

  it("counts the year view in calendar months across the year's end", () => {
    const now = at(2026, 0, 10);
    const result = model({
      now,
      period: "year",
      logs: [log(at(2025, 1, 1, 0, 30), 100), log(at(2025, 0, 31, 23, 59), 999), log(at(2026, 0, 10, 9), 50)],
    });
    expect(result.seconds).toBe(150);
    expect(result.chart.columns.map((column) => column.seconds)).toEqual([100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50]);
    expect(result.chart.columns[0]!.pick).toEqual({ kind: "month", month: { year: 2025, month: 1 } });
  });
});

describe("streaks", () => {
  const now = at(2026, 2, 1, 20);
  it.each([
    ["only today", [0], 1, 1],
    ["yesterday but not yet today", [1, 2], 2, 2],
    ["three days across the month's end", [0, 1, 2], 3, 3],
    ["an old longer run", [0, 5, 6, 7, 8], 1, 4],
    ["nothing lately", [3, 4], 0, 2],
  ])("%s", (_, back, current, longest) => {
    const logs = back.map((days) => log(addDays(dayOf(now), -days) + 3600_000, 1800));
    const result = model({ now, logs });
    expect([result.currentRun, result.longestRun]).toEqual([current, longest]);
  });

  it("hides the chart with practice only today", () => {
    const result = model({ logs: [log(at(2026, 11, 14, 9), 600)] });
    expect([result.chart.shown, result.daysPractised, result.currentRun]).toEqual([false, 1, 1]);
  });
});

describe("shares", () => {
  it.each([
    [
      [1, 1, 1, 0],
      [34, 33, 33, 0],
    ],
    [
      [0, 2, 1, 0],
      [0, 67, 33, 0],
    ],
    [
      [1, 1, 1, 1],
      [25, 25, 25, 25],
    ],
    [
      [1, 0, 0, 2],
      [33, 0, 0, 67],
    ],
    [
      [7, 7, 7, 0],
      [34, 33, 33, 0],
    ],
    [
      [0, 0, 0, 0],
      [0, 0, 0, 0],
    ],
  ])("%j reads %j", (seconds, percents) => {
    const result = largestRemainder(seconds);
    expect(result).toEqual(percents);
  });

  it("always sums to 100 for random splits", () => {
    for (let round = 0; round < 200; round += 1) {
      const split = Array.from({ length: 4 }, () => Math.floor(Math.random() * 5000));
      if (split.every((value) => value === 0)) continue;
      expect(largestRemainder(split).reduce((sum, value) => sum + value, 0)).toBe(100);
    }
  });

  it("leaves out kinds without time and counts scales as chords", () => {
    const result = model({ logs: [log(at(2026, 11, 14, 9), 100, { kind: "scale" }), log(at(2026, 11, 14, 10), 300)] });
    expect(result.shares).toEqual([
      { kind: "metronome", seconds: 300, percent: 75 },
      { kind: "chords", seconds: 100, percent: 25 },
    ]);
  });
});

describe("sessions", () => {
  const day = dayOf(at(2026, 11, 14));
  const exerciseLog = (startedAt: number, seconds: number) =>
    log(startedAt, seconds, { kind: "exercise", exerciseId: "e1", name: "Riff" });

  it.each([
    ["2 minutes apart join", 2, 1, 80],
    ["just under 5 minutes after the end join", 4 + 59 / 60, 1, 80],
    ["5 minutes after the end split", 5 + 40 / 60, 0, 0],
    ["6 minutes apart split", 6 + 40 / 60, 0, 0],
  ])("%s", (_, gapMinutes, count, seconds) => {
    const first = at(2026, 11, 14, 10);
    // The gap runs from the first log's end, its start plus its 40 s.
    const second = Math.round(first + 40_000 + gapMinutes * 60_000);
    const sessions = daySessions([exerciseLog(first, 40), exerciseLog(second, 40)], day, new Map());
    expect(sessions.length).toBe(count);
    if (count) expect(sessions[0]!.seconds).toBe(seconds);
  });

  it("keeps different items apart and reads only short tries as none", () => {
    const start = at(2026, 11, 14, 9);
    const logs = [log(start, 20), log(start + 30_000, 20, { kind: "tab", tabId: "t", name: "Song" }), log(start + 60_000, 20)];
    expect(daySessions(logs, day, new Map())).toEqual([]);
    const result = model({ logs });
    expect(result.panel).toMatchObject({ kind: "day", today: true, practised: true, sessions: [] });
  });

  it("rates an exercise session by the last entry before that exercise's next session", () => {
    const first = at(2026, 11, 14, 9);
    const later = at(2026, 11, 14, 15);
    const entries = entriesByExercise([
      entry("e1", first + 60_000, 90, "medium"),
      entry("e1", first + 120_000, 95, "good"),
      entry("e1", later + 1000, 120, "bad"),
    ]);
    const sessions = daySessions([exerciseLog(first, 300), exerciseLog(later, 300)], day, entries);
    expect(sessions.map((session) => session.rating)).toEqual([
      { rating: "good", bpm: 95 },
      { rating: "bad", bpm: 120 },
    ]);
  });
});

describe("tempo gains and targets", () => {
  const now = at(2026, 11, 14, 18);
  const inside = at(2026, 11, 12);
  const before = at(2026, 10, 1);

  it.each([
    [
      "good at 100, 90 and 110 inside",
      [
        [inside, 100],
        [inside + 1, 90],
        [inside + 2, 110],
      ],
      [100, 110],
    ],
    [
      "80 before, then 90, 85 and 100 inside",
      [
        [before, 80],
        [inside, 90],
        [inside + 1, 85],
        [inside + 2, 100],
      ],
      [80, 90, 100],
    ],
    [
      "a best before that is never beaten",
      [
        [before, 130],
        [inside, 100],
        [inside + 1, 120],
      ],
      [130],
    ],
    [
      "nothing inside",
      [
        [before, 80],
        [before + 1, 100],
      ],
      [],
    ],
  ])("%s", (_, points, curve) => {
    const list = entriesByExercise(points.map(([time, bpm]) => entry("e", time!, bpm!))).get("e")!;
    expect(gainCurve(list, periodFirst("week", dayOf(now)))).toEqual(curve);
  });

  it("ignores ratings other than Good", () => {
    const list = [entry("e", inside, 100), entry("e", inside + 1, 150, "medium"), entry("e", inside + 2, 101)];
    expect(gainCurve(list, 0)).toEqual([100, 101]);
  });

  it("lists gains by gain and reached targets newest first", () => {
    const exercises = [exercise("a", null, null, 100), exercise("b", null, null, 100), exercise("c", null, null, 200)];
    const entries = [
      entry("a", inside, 80),
      entry("a", inside + 10, 100),
      entry("b", inside, 60),
      entry("b", inside + 15, 105),
      entry("b", inside + 20, 110),
      entry("c", inside, 100),
      entry("a", inside + 30, 120),
    ];
    const result = model({ now, exercises, entries, logs: [log(now - 1000, 100)] });
    expect(result.gains.map((gain) => [gain.exercise.id, gain.gain])).toEqual([
      ["b", 50],
      ["a", 40],
    ]);
    expect(result.reached.map((reach) => [reach.exercise.id, reach.at])).toEqual([
      ["b", inside + 15],
      ["a", inside + 10],
    ]);
    expect([result.reachedCount, result.exerciseCount]).toEqual([2, 3]);
  });
});

describe("most practised", () => {
  it("groups by the item while it exists, else by kind and logged name", () => {
    const now = at(2026, 11, 14, 18);
    const logs = [
      log(now - 5000_000, 50, { kind: "tab", tabId: "t", name: "Old title" }),
      log(now - 4000_000, 50, { kind: "tab", tabId: "t", name: "Old title" }),
      log(now - 3000_000, 200, { kind: "exercise", exerciseId: "gone", name: "Lost lick" }),
      log(now - 2000_000, 59, { kind: "exercise", exerciseId: "e", name: "Short" }),
      log(now - 1000_000, 900),
    ];
    const result = model({ now, logs, tabs: [{ ...tab("t"), title: "New title" }], exercises: [exercise("e")] });
    expect(result.most.map((row) => [row.name, row.id, row.seconds])).toEqual([
      ["Lost lick", null, 200],
      ["New title", "t", 100],
    ]);
  });
});

describe("chart and calendar", () => {
  it.each([
    [50 * 60, 3600],
    [3 * 3600 + 60, 4 * 3600],
    [900 * 3600, 800 * 3600],
    [0, 1800],
  ])("a largest column of %d s tops at %d s", (largest, top) => {
    expect(scaleTop(largest)).toBe(top);
  });

  it("draws any practice at least 3 px high", () => {
    expect([columnHeight(10, 3600), columnHeight(0, 3600), columnHeight(3600, 3600)]).toEqual([3, 0, 180]);
  });

  it.each([
    [0, 0],
    [1199, 1],
    [1500, 2],
    [2400, 3],
    [3599, 3],
    [3600, 4],
  ])("%d s has level %d", (seconds, level) => {
    expect(calendarLevel(seconds)).toBe(level);
  });

  it("has 53 Monday weeks ending with today's, days after today left out", () => {
    const now = at(2026, 11, 16, 10); // a Wednesday
    const { calendar } = model({ now, period: "year" });
    expect(calendar).toHaveLength(53);
    expect(new Date(calendar![0]![0]!.day).getDay()).toBe(1);
    expect(calendar![52]!.map((entry) => new Date(entry.day).getDate())).toEqual([14, 15, 16]);
  });
});

describe("picks", () => {
  const today = dayOf(at(2026, 11, 14));
  const yesterday = addDays(today, -1);

  it.each([
    ["nothing held in the week", "week", null, { kind: "day", day: today }],
    ["nothing held in the year", "year", null, { kind: "month", month: { year: 2026, month: 11 } }],
    [
      "a day picked on itself follows today",
      "week",
      { pick: { kind: "day", day: yesterday }, madeOn: yesterday },
      { kind: "day", day: today },
    ],
    [
      "another day stays",
      "week",
      { pick: { kind: "day", day: addDays(today, -3) }, madeOn: yesterday },
      { kind: "day", day: addDays(today, -3) },
    ],
    [
      "a month outside the year view gives way",
      "month",
      { pick: { kind: "month", month: { year: 2026, month: 5 } }, madeOn: today },
      { kind: "day", day: today },
    ],
    [
      "the month current at picking follows",
      "year",
      { pick: { kind: "month", month: { year: 2026, month: 10 } }, madeOn: dayOf(at(2026, 10, 30)) },
      { kind: "month", month: { year: 2026, month: 11 } },
    ],
  ] as const)("%s", (_, period, held, pick) => {
    expect(resolvePick(period, held as never, today)).toEqual(pick);
  });

  it("moves along the chart and stops at its ends", () => {
    const columns = [0, 1, 2].map((index) => ({ kind: "day" as const, day: addDays(today, index - 2) }));
    expect(chartMove(columns, columns[1]!, 1)).toEqual(columns[2]);
    expect(chartMove(columns, columns[2]!, 1)).toEqual(columns[2]);
    expect(chartMove(columns, columns[0]!, -1)).toEqual(columns[0]);
    const months = [
      { kind: "month" as const, month: { year: 2026, month: 10 } },
      { kind: "month" as const, month: { year: 2026, month: 11 } },
    ];
    expect(chartMove(months, { kind: "day", day: today }, 1)).toEqual(months[1]);
    expect(chartMove(columns, months[0]!, 1)).toEqual(columns[0]);
  });

  it("moves in the calendar by weeks and days within its range", () => {
    const first = addDays(today, -300);
    expect(calendarMove({ kind: "day", day: today }, -7, first, today)).toEqual({ kind: "day", day: addDays(today, -7) });
    expect(calendarMove({ kind: "day", day: today }, 1, first, today)).toEqual({ kind: "day", day: today });
    expect(calendarMove({ kind: "day", day: first }, -1, first, today)).toEqual({ kind: "day", day: first });
    expect(calendarMove({ kind: "month", month: { year: 2026, month: 11 } }, 7, first, today)).toEqual({
      kind: "day",
      day: today,
    });
    expect(calendarMove({ kind: "month", month: { year: 2026, month: 9 } }, 1, first, today)).toEqual({
      kind: "day",
      day: dayOf(at(2026, 9, 31)),
    });
  });
});
