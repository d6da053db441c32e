import { describe, expect, it } from "vitest";
import {
  deleteFolderText,
  deleteItemText,
  exerciseDeleteNote,
  exerciseFolderDeleteNote,
  formatPracticeTime,
  relativeTime,
  ringColour,
  ringPercent,
  ringTooltip,
  routineSummary,
  targetFraction,
} from "./format";

const second = 1000;
const minute = 60 * second;
const hour = 60 * minute;
const day = 24 * hour;

describe("relativeTime", () => {
  it.each([
    [-5 * second, "now"],
    [59 * second, "now"],
    [61 * second, "1 min. ago"],
    [59 * minute + 59 * second, "59 min. ago"],
    [61 * minute, "1 hr. ago"],
    [23 * hour + 59 * minute, "23 hr. ago"],
    [day, "1 day ago"],
    [6 * day + 23 * hour, "6 days ago"],
    [8 * day, "1 wk. ago"],
    [29 * day, "4 wk. ago"],
    [30 * day, "1 mo. ago"],
    [364 * day, "12 mo. ago"],
    [365 * day, "1 yr. ago"],
    [800 * day, "2 yr. ago"],
  ])("%d ms ago reads %j", (ago, text) => {
    const now = 1_800_000_000_000;
    expect(relativeTime(now - ago, now)).toBe(text);
  });
});

describe("progress ring", () => {
  it.each([
    [60, 120, "50%", "hsl(0 72% 56%)", "Played Good at 50% of target speed"],
    [120, 120, "100%", "hsl(120 72% 56%)", "Played Good at 100% of target speed"],
    [200, 120, "100%", "hsl(120 72% 56%)", "Played Good at 100% of target speed"],
    [90, 120, "75%", "hsl(60 72% 56%)", "Played Good at 75% of target speed"],
    [null, 120, "0%", null, "Not played Good yet"],
    [100, 0, "0%", null, "Not played Good yet"],
  ])("best %j of %j", (best, target, percent, colour, tooltip) => {
    const fraction = targetFraction({ bestGoodBpm: best, targetBpm: target });
    expect([ringPercent(fraction), ringColour(fraction), ringTooltip(fraction)]).toEqual([percent, colour, tooltip]);
  });
});

describe("texts", () => {
  it("summarises a routine", () => {
    const steps = [
      { id: "s1", exerciseId: "e", minutes: 5 },
      { id: "s2", exerciseId: "e", minutes: 10 },
    ];
    expect(routineSummary({ steps: steps.slice(0, 1), lastRunAt: null }, 0)).toBe("1 exercise · 5 min");
    expect(routineSummary({ steps, lastRunAt: 0 }, 2 * day)).toBe("2 exercises · 15 min · 2 days ago");
  });

  it.each([
    [0, false, "Deletes the folder “Rock”."],
    [1, false, "Deletes the folder “Rock”. The tab in it is not deleted; it stays in All."],
    [2, false, "Deletes the folder “Rock”. The 2 tabs in it are not deleted; they stay in All."],
    [1, true, "Deletes the folder “Rock” and the tab in it. This can’t be undone."],
    [2, true, "Deletes the folder “Rock” and the 2 tabs in it. This can’t be undone."],
  ])("a folder of %d tabs, also deleting them: %j", (count, also, text) => {
    expect(deleteFolderText("Rock", count, "tab", also, null)).toBe(text);
  });

  it("adds the exercises' routine notes", () => {
    expect(deleteFolderText("Warm-ups", 3, "exercise", true, exerciseFolderDeleteNote(2))).toBe(
      "Deletes the folder “Warm-ups” and the 3 exercises in it. 2 of them are also removed from their routines. This can’t be undone.",
    );
    expect(exerciseFolderDeleteNote(1)).toBe("One of them is also removed from its routines.");
    expect(exerciseFolderDeleteNote(0)).toBeNull();
    expect(deleteItemText("Scale run", exerciseDeleteNote(1))).toBe(
      "Permanently deletes “Scale run”. It is also removed from 1 routine. This can’t be undone.",
    );
    expect(deleteItemText("Scale run", exerciseDeleteNote(3))).toContain("removed from 3 routines.");
    expect(deleteItemText("Intro", exerciseDeleteNote(0))).toBe("Permanently deletes “Intro”. This can’t be undone.");
  });
});

describe("practice time", () => {
  it.each([
    [-4, "0min"],
    [59.9, "0min"],
    [3599, "59min"],
    [3600, "1:00h"],
    [3900, "1:05h"],
    [36000, "10:00h"],
  ])("%d s read %j", (seconds, text) => {
    expect(formatPracticeTime(seconds)).toBe(text);
  });
});
