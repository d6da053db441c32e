import { describe, expect, it } from "vitest";
import { builtInTunings, type Tuning } from "../../theory/tunings";
import { flatTunings, searchTunings, tunerGroups, userTuning } from "./tuningGroups";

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

  it("gives everything back for a blank query and nothing for a query no tuning matches", () => {
    expect(searchTunings("  ", all)).toEqual(all);
    expect(ids("qqqq")).toEqual([]);
  });
});
