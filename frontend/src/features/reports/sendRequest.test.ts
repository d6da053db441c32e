// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import type { Tab } from "../../bridge/records";
import { buildSendRequest, collectStorage, cutUnits, failureText, openItemFor, toSendFailure } from "./sendRequest";

beforeEach(() => localStorage.clear());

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
    const tab = { id: "t1", title: "Song", practice: {}, trackSounds: [], shownTrack: 0 } as unknown as Tab;
    const open = openItemFor("#/tabs/t1", [tab]);
    expect(open?.label).toBe("Attach the open tab: Song");
    expect(openItemFor("#/tabs/other", [tab])).toBeNull();
    expect(openItemFor("#/today", [tab])).toBeNull();
    const form = { description: "d", email: "", attach: true, crash: false };
    expect(buildSendRequest(form, open).file).toEqual({ kind: "tab", id: "t1" });
    const unticked = buildSendRequest({ ...form, attach: false }, open);
    expect(unticked.file).toBeNull();
    expect(unticked.open?.name).toBe("Song");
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
