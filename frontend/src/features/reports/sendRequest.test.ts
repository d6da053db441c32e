// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import type { Exercise, Tab } from "../../bridge/records";
import { buildSendRequest, collectStorage, cutUnits, failureText, openItemFor, toSendFailure } from "./sendRequest";

beforeEach(() => localStorage.clear());

const tab = { id: "t1", title: "Song", practice: { speedPercent: 100 }, trackSounds: [], shownTrack: 0 } as unknown as Tab;
const riff = {
  id: "e1",
  name: "Riff",
  targetBpm: 120,
  currentBpm: 90,
  fileName: "Riff.gp",
  content: { type: "tab", track: 0 },
} as unknown as Exercise;
const scale = { id: "e2", name: "A minor", fileName: null, content: { type: "scale" } } as unknown as Exercise;

describe("what a report gathers", () => {
  it("takes the quavelin settings, as JSON when they read, and never what looks like a credential", () => {
    localStorage.setItem("quavelin.sidebar", '{"open":true}');
    localStorage.setItem("quavelin.view", "tab");
    localStorage.setItem("quavelin.authToken", "s3cret");
    localStorage.setItem("quavelin.api_key", "k");
    localStorage.setItem("other.thing", "1");
    expect(collectStorage()).toEqual({ "quavelin.sidebar": { open: true }, "quavelin.view": "tab" });
  });

  it("names the open tab and attaches its file only while the box is ticked", () => {
    const open = openItemFor("#/tabs/t1", { tabs: [tab] });
    expect(open?.label).toBe("Attach the open tab: Song");
    const form = { description: "d", email: "", attach: true, crash: false };
    expect(buildSendRequest(form, open).file).toEqual({ kind: "tab", id: "t1" });
    const unticked = buildSendRequest({ ...form, attach: false }, open);
    expect(unticked.file).toBeNull();
    expect(unticked.open?.name).toBe("Song");
  });

  it("takes the tab the route names, else the one last opened, with the tab player's own settings once it holds it", () => {
    const held = {
      id: "t1",
      settings: {
        practice: { speedPercent: 80 },
        mix: { muted: new Set([1]), soloed: new Set(), volumes: new Map([[0, 90]]) },
        choices: new Map([[0, { sound: "clean" }]]),
      },
    };
    const player = (kind: string) => (kind === "tab" ? held : null);
    expect(openItemFor("#/tabs", { tabs: [tab], lastTab: "t1", player })?.settings).toEqual({
      practice: { speedPercent: 80 },
      mix: { muted: [1], soloed: [], volumes: { 0: 90 } },
      choices: { 0: { sound: "clean" } },
      trackSounds: [],
      shownTrack: 0,
    });
    // a player holding another tab tells nothing of this one
    const other = () => ({ ...held, id: "t2" });
    expect(openItemFor("#/tabs/t1", { tabs: [tab], player: other })?.settings).toEqual({
      practice: { speedPercent: 100 },
      mix: null,
      choices: null,
      trackSounds: [],
      shownTrack: 0,
    });
    expect(openItemFor("#/tabs/other", { tabs: [tab], lastTab: "t1" })).toBeNull();
    expect(openItemFor("#/tabs", { tabs: [tab] })).toBeNull();
    expect(openItemFor("#/today", { tabs: [tab], lastTab: "t1" })).toBeNull();
  });

  it.each([
    ["the exercise shown", "#/exercises/e1", false, "e1"],
    ["the exercise last opened there", "#/exercises", false, "e1"],
    ["another exercise", "#/exercises/e9", false, null],
    ["the exercise of a routine's run", "#/exercises/e1", true, null],
    ["a routine's step", "#/routines/r1", true, "e1"],
    ["a routine's screen while the exercise is practised outside a run", "#/routines/r1", false, null],
  ])("on %s names it when it is being practised there", (_case, hash, inRun, named) => {
    const practised = { id: "e1", settings: { currentBpm: 96, run: inRun ? { stepId: "1/s1", seconds: 300 } : null }, inRun };
    const open = openItemFor(hash, {
      exercises: [riff, scale],
      lastExercise: "e1",
      player: (kind) => (kind === "exercise" ? practised : null),
    });
    if (named === null) return expect(open).toBeNull();
    expect(open).toMatchObject({
      kind: "exercise",
      name: "Riff",
      file: { kind: "exercise", id: "e1" },
      label: "Attach the open exercise's tab: Riff",
      settings: { id: "e1", name: "Riff", targetBpm: 120, currentBpm: 96, run: practised.settings.run },
    });
  });

  it("offers no file for an exercise without a tab", () => {
    const open = openItemFor("#/exercises/e2", {
      exercises: [riff, scale],
      player: () => ({ id: "e2", settings: { currentBpm: 80, run: null }, inRun: false }),
    });
    expect(open).toMatchObject({ kind: "exercise", name: "A minor", file: null, label: null });
  });
});

describe("failures", () => {
  it("has one sentence per kind, and a plain rejection is shown as it is", () => {
    const cases: [unknown, string, string][] = [
      [{ kind: "offline" }, "Quavelin could not reach its server. Check your connection and try again.", "same"],
      [
        { kind: "tooMany" },
        "Too many reports today. Please try again tomorrow.",
        "Too many requests today. Please try again tomorrow.",
      ],
      [{ kind: "tooLarge" }, "The report is too large to send.", "The request is too large to send."],
      [{ kind: "fileTooLarge" }, "The tab is too large to attach (over 50 MB). Untick it to send the report without it.", "same"],
      [{ kind: "refused", reason: "The description is empty." }, "The description is empty.", "same"],
      ["invalid args `request` for command `report_send`: x", "invalid args `request` for command `report_send`: x", "same"],
    ];
    for (const [rejection, report, request] of cases) {
      expect(failureText(toSendFailure(rejection), "report")).toBe(report);
      expect(failureText(toSendFailure(rejection), "request")).toBe(request === "same" ? report : request);
    }
  });

  it("cuts by UTF-16 units without splitting a character", () => {
    expect(cutUnits("ab😀", 3)).toBe("ab");
    expect(cutUnits("ab😀", 4)).toBe("ab😀");
    expect(cutUnits("x".repeat(6000), 5000)).toHaveLength(5000);
  });
});
