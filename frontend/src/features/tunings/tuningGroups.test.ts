import { describe, expect, it } from "vitest";
import { builtInTunings, tuningById, type Tuning } from "../../theory/tunings";
import { flatTunings, menuGroups, pickerGroups, searchTunings, tunerGroups } from "./tuningGroups";
import { userTuning } from "./userTunings";

const own: Tuning = userTuning({
  id: "custom-1",
  name: "Open Eb",
  instrument: "guitar",
  strings: [39, 46, 51, 55, 58, 63],
  short: null,
  flats: true,
  createdAt: 0,
});

describe("the tunings column's groups", () => {
  it("lists the user's tunings, the common ones by caption, then each instrument's others", () => {
    const groups = tunerGroups([own]);
    expect(groups.map((g) => g.caption)).toEqual([
      "My Tunings",
      "Guitar",
      "7-String Guitar",
      "Bass",
      "More Guitar Tunings",
      "More Bass Tunings",
      "Ukulele",
      "Banjo",
      "Mandolin",
    ]);
    expect(groups[0]!.tunings).toEqual([own]);
    expect(groups[1]!.tunings[0]!.id).toBe("standardE");
    expect(groups.find((g) => g.caption === "Bass")!.tunings.map((t) => t.id)).toEqual([
      "bass-4-standard",
      "bass-4-drop-d",
      "bass-5-standard",
    ]);
    // every built-in tuning is listed exactly once
    expect(flatTunings(groups).length).toBe(builtInTunings.length + 1);
  });

  it("leaves out My Tunings when there are none", () => {
    expect(tunerGroups([])[0]!.caption).toBe("Guitar");
  });
});

describe("the tuning menu and picker groups", () => {
  const ids = (list: readonly Tuning[]) => list.map((t) => t.id);

  it("offers the common six-string guitar tunings on the screens, without those lowered by a whole step", () => {
    const { inUse, groups } = menuGroups(tuningById("standardE")!, "screens");
    expect(inUse).toBeNull();
    expect(groups.map((g) => g.caption)).toEqual([""]);
    expect(ids(groups[0]!.tunings)).toContain("dropD");
    expect(ids(groups[0]!.tunings)).not.toContain("fullStepDown");
    expect(groups[0]!.tunings.every((t) => t.instrument === "guitar" && t.strings.length === 6)).toBe(true);
    // a tuning outside the menu is listed first
    expect(menuGroups(own, "screens").inUse).toBe(own);
    expect(menuGroups(tuningById("guitar-7-standard")!, "exercise").inUse!.id).toBe("guitar-7-standard");
    expect(ids(menuGroups(tuningById("standardE")!, "exercise").groups[0]!.tunings)).toContain("fullStepDown");
  });

  it("limits a tab's menu and picker to the tab's instrument", () => {
    const menu = menuGroups(tuningById("bass-4-standard")!, { tab: "bass" });
    expect(menu.inUse).toBeNull();
    expect(menu.groups.map((g) => g.caption)).toEqual(["Bass"]);
    const picker = pickerGroups([own], { tab: "bass" });
    expect(picker.map((g) => g.caption)).toEqual(["Bass"]);
    expect(flatTunings(picker).every((t) => t.instrument === "bass")).toBe(true);
    expect(pickerGroups([own], { tab: "guitar" })[0]).toEqual({ caption: "My Tunings", tunings: [own] });
  });

  it("lists every instrument's tunings in the exercise picker, the user's first", () => {
    const groups = pickerGroups([own], "exercise");
    expect(groups.map((g) => g.caption)).toEqual(["My Tunings", "Guitar", "Bass", "Ukulele", "Banjo", "Mandolin"]);
    expect(flatTunings(groups).length).toBe(builtInTunings.length + 1);
    expect(flatTunings(pickerGroups([], "screens")).some((t) => t.id === "fullStepDown")).toBe(false);
  });
});

describe("the tuning search", () => {
  const all = flatTunings(tunerGroups([own]));
  const ids = (query: string) => searchTunings(query, all).map((t) => t.id);

  it("finds names first, by rank, over other names and the instrument", () => {
    expect(ids("dadgad")).toEqual(["dadgad"]);
    expect(ids("eb")[0]).toBe("halfStepDown");
    expect(ids("open eb")[0]).toBe("custom-1");
  });

  it("matches string notes with or without octaves when no name does", () => {
    const found = ids("eadgbe");
    expect(found.slice(0, 3)).toEqual(["standardE", "guitar-7-standard", "guitar-7-drop-a"]);
    expect(found).toContain("banjo-6-standard");
    expect(ids("E2 A2 D3")[0]).toBe("standardE");
  });

  it.each([
    // no name holds these letters together; the strings do, in the picker's catalogue order
    [
      "eadgbe",
      ["standardE", "guitar-6-nashville", "guitar-7-standard", "guitar-7-drop-a", "guitar-8-standard", "guitar-9-standard"],
    ],
    // letters in order only, none at a word's start: weak matches, the shortest name first
    ["rpd", ["dropD"]],
  ])("over the exercise picker's tunings, %s starts with %j", (query, first) => {
    const picker = flatTunings(pickerGroups([], "exercise"));
    expect(
      searchTunings(query, picker)
        .map((t) => t.id)
        .slice(0, first.length),
    ).toEqual(first);
  });

  it("gives everything back for a blank query and nothing for a query no tuning matches", () => {
    expect(searchTunings("  ", all)).toEqual(all);
    expect(ids("qqqq")).toEqual([]);
  });
});
