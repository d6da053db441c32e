import { describe, expect, it } from "vitest";
import { chordEntryById, displayName, type ShownChord } from "../../theory/chordCatalogue";
import {
  chordGroupsFor,
  chordMatches,
  chordPickerGroups,
  pickerMatches,
  readChordText,
  searchChords,
  withinOneEdit,
} from "./chordSearch";

const names = (list: { name: string }[]) => list.map((e) => e.name);
const shown = (list: ShownChord[]) => list.map(displayName);

describe("searching chords", () => {
  it("lists the major-seventh family on C for cmaj, shortest names first", () => {
    const found = names(searchChords("cmaj"));
    expect(found.slice(0, 2)).toEqual(["Cmaj7", "Cmaj9"]);
    expect(found.indexOf("Cmaj11")).toBeGreaterThan(1);
    expect(found.indexOf("Cmaj7sus2")).toBeGreaterThan(found.indexOf("Cmaj11"));
    expect(found.every((n) => n.toLowerCase().includes("maj"))).toBe(true);
  });

  it("finds names that contain the key after those that begin with it", () => {
    const found = names(searchChords("maj7"));
    expect(found.length).toBeGreaterThan(12);
    expect(found.slice(0, 2)).toEqual(["Cmaj7", "Dmaj7"]);
    expect(found.indexOf("C#maj7")).toBeGreaterThan(found.indexOf("Bmaj7"));
  });

  it("matches the other name of a black-key root", () => {
    expect(names(searchChords("Dbm7")).slice(0, 1)).toEqual(["C#m7"]);
    expect(searchChords("db m7")[0]).toBe(searchChords("Dbm7")[0]);
  });

  it.each([
    ["two swapped letters", "cmja7", "Cmaj7"],
    ["an extra letter", "cmajj7", "Cmaj7"],
    ["a dropped letter, where a shorter name is one edit away too", "cmj7", "Cm7"],
    ["a changed letter", "cmaz7", "Cmaj7"],
  ])("forgives %s when nothing else matches", (_, text, first) => {
    expect(names(searchChords(text))[0]).toBe(first);
  });

  it.each(["", "   ", "()", "zzz", "cmz", "xmaj7"])("finds nothing for %j", (text) => {
    expect(searchChords(text)).toEqual([]);
  });

  it.each([
    ["abc", "abc", true],
    ["abc", "abd", true],
    ["abc", "acb", true],
    ["abc", "ab", true],
    ["ab", "abc", true],
    ["abc", "xabc", true],
    ["abc", "cba", false],
    ["abcd", "ab", false],
    ["abcd", "badc", false],
  ])("counts %s and %s as one edit apart: %s", (a, b, near) => {
    expect(withinOneEdit(a, b)).toBe(near);
  });
});

describe("reading a typed chord", () => {
  it("gives the chord with its bass, the reason of a refusal, or nothing", () => {
    const c = readChordText("C/E");
    expect(c && "shown" in c ? displayName(c.shown) : c).toBe("C/E");
    expect(readChordText("Cdim9")).toEqual({ reason: expect.stringMatching(/takes no 9/) });
    expect(readChordText("hello")).toBeUndefined();
    // a chord outside the catalogue still reads, under its symbol
    const odd = readChordText("Cmaj7#9");
    expect(odd && "shown" in odd ? odd.shown.chord.id : odd).toBe("C:maj7#9");
  });

  it("puts the typed chord first, without its twin among the matches", () => {
    const list = chordMatches("Cmaj7");
    expect(shown(list)[0]).toBe("Cmaj7");
    expect(shown(list).filter((n) => n === "Cmaj7")).toHaveLength(1);
    expect(shown(chordMatches("Db")).slice(0, 1)).toEqual(["Db"]);
    expect(chordMatches("Db").filter((m) => m.chord.root === "C#" && m.chord.kind.id === "major")).toHaveLength(1);
  });

  it("with basses allowed, gives exactly a typed slash chord, and nothing for a slash that does not read", () => {
    expect(shown(pickerMatches("C/E", true))).toEqual(["C/E"]);
    expect(pickerMatches("X/E", true)).toEqual([]);
    expect(pickerMatches("C/ e", true).map((m) => m.bass)).toEqual([4]);
  });

  it("without basses, lists a typed slash chord as the chord alone", () => {
    expect(shown(pickerMatches("C/E", false))).toEqual(["C"]);
    expect(pickerMatches("X/E", false)).toEqual([]);
    expect(pickerMatches("Am", false).every((m) => m.bass === undefined)).toBe(true);
  });
});

describe("the picker's groups", () => {
  it("keeps the level's chords of one root in group order, leaving out empty groups", () => {
    const easyC = chordGroupsFor("beginner", "C");
    expect(easyC.map((g) => g.short)).toEqual(["Major", "Minor", "Sus", "Power"]);
    expect(easyC.map((g) => names(g.chords))).toEqual([["C"], ["Cm"], ["Csus2", "Csus4"], ["C5"]]);
    const proAll = chordGroupsFor("advanced", "all");
    expect(proAll).toHaveLength(8);
    expect(proAll.reduce((n, g) => n + g.chords.length, 0)).toBe(720);
    expect(chordGroupsFor("intermediate", "all").flatMap((g) => g.chords)).toContain(chordEntryById("C:seventh"));
  });

  it("searches with a query, with the refusal's reason above the results", () => {
    expect(chordPickerGroups("beginner", "all", "  ", true).searching).toBe(false);
    const dim9 = chordPickerGroups("beginner", "C", "cdim9", true);
    expect(dim9.searching).toBe(true);
    expect(dim9.reason).toMatch(/takes no 9/);
    expect(shown(dim9.groups[0]!.chords).slice(0, 2)).toEqual(["Cdim", "Cdim7"]);
    expect(chordPickerGroups("beginner", "all", "Am", true).reason).toBeUndefined();
  });
});
