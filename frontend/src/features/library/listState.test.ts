// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { readEmptyHint, readListState, writeEmptyHint, writeListState } from "./listState";

beforeEach(() => localStorage.clear());

describe("list state", () => {
  it.each([
    ["routines offer no folders", false, { tab: "folders", sort: "byColour" }, { tab: "all", sort: "newest" }],
    ["an unknown tab keeps the sort", true, { tab: "starred", sort: "nameAZ" }, { tab: "all", sort: "nameAZ" }],
    [
      "wrong types fall back one by one",
      true,
      { tab: "folders", collapsed: [1], railed: "yes" },
      { tab: "folders", collapsed: [], railed: false },
    ],
  ])("%s", (_, hasFolders, stored, expected) => {
    localStorage.setItem("quavelin.test", JSON.stringify(stored));
    expect(readListState("quavelin.test", hasFolders, "openTabId")).toMatchObject(expected);
  });

  it.each(["{not json", "[1,2]", "null", "42"])("gives every default for %j", (text) => {
    localStorage.setItem("quavelin.test", text);
    expect(readListState("quavelin.test", true, "openTabId")).toEqual({
      tab: "all",
      sort: "newest",
      collapsed: [],
      railed: false,
      open: null,
    });
  });

  it("keeps the open item under the list's own field", () => {
    writeListState(
      "quavelin.tabsColumn",
      { tab: "folders", sort: "lastPlayed", collapsed: ["f"], railed: true, open: "t1" },
      "openTabId",
    );
    expect(JSON.parse(localStorage.getItem("quavelin.tabsColumn")!)).toEqual({
      tab: "folders",
      sort: "lastPlayed",
      collapsed: ["f"],
      railed: true,
      openTabId: "t1",
    });
    expect(readListState("quavelin.tabsColumn", true, "openTabId").open).toBe("t1");
  });

  it("counts a missing or unreadable emptiness hint as empty", () => {
    expect(readEmptyHint("tab")).toBe(true);
    localStorage.setItem("quavelin.libraryEmpty.tab", "maybe");
    expect(readEmptyHint("tab")).toBe(true);
    writeEmptyHint("tab", false);
    expect(readEmptyHint("tab")).toBe(false);
  });
});
