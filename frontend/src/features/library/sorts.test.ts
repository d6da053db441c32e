import { describe, expect, it } from "vitest";
import type { Folder } from "../../bridge/records";
import { folderGroups, sortItems, takeSnapshot, type Sortable } from "./sorts";

type Item = Sortable & { folderId: string | null };
const item = (
  id: string,
  name: string,
  createdAt: number,
  lastPlayedAt: number | null = null,
  folderId: string | null = null,
): Item => ({
  id,
  name,
  createdAt,
  lastPlayedAt,
  folderId,
});
const ids = (items: readonly { id: string }[]) => items.map((entry) => entry.id);

describe("sortItems", () => {
  const items = [item("a", "beta", 10, 5), item("c", "Alpha", 20), item("b", "álpha", 20, 9), item("d", "Gamma", 5, 5)];

  it.each([
    ["newest", ["c", "b", "a", "d"]],
    ["nameAZ", ["c", "b", "a", "d"]],
    ["nameZA", ["d", "a", "b", "c"]],
    ["lastPlayed", ["b", "a", "d", "c"]],
  ] as const)("%s", (sort, order) => {
    expect(ids(sortItems(items, sort))).toEqual(order);
  });

  it("keeps a row where the snapshot had it after it is played", () => {
    const snapshot = takeSnapshot(items);
    const played = items.map((entry) => (entry.id === "d" ? { ...entry, lastPlayedAt: 100 } : entry));
    expect(ids(sortItems(played, "lastPlayed", snapshot))).toEqual(["b", "a", "d", "c"]);
    expect(ids(sortItems(played, "lastPlayed"))).toEqual(["d", "b", "a", "c"]);
    const added = [...played, item("e", "New", 30, 50)];
    expect(ids(sortItems(added, "lastPlayed", snapshot))[0]).toBe("e");
  });
});

describe("folderGroups", () => {
  const folders: Folder[] = [
    { id: "f1", name: "Rock", createdAt: 1 },
    { id: "f2", name: "blues", createdAt: 50 },
    { id: "f3", name: "Jazz", createdAt: 2 },
    { id: "f4", name: "Metal", createdAt: 2 },
  ];
  const items = [item("x", "one", 40, 100, "f1"), item("y", "two", 30, null, "f3"), item("z", "three", 10, 200, "f3")];
  const order = (sort: "newest" | "nameAZ" | "nameZA" | "lastPlayed") =>
    folderGroups(folders, sortItems(items, sort), sort).map((group) => group.folder.name);

  it.each([
    ["nameAZ", ["blues", "Jazz", "Metal", "Rock"]],
    ["nameZA", ["Rock", "Metal", "Jazz", "blues"]],
    // blues is empty and newest by its own time; Jazz and Metal tie at 2 and stay A–Z.
    ["newest", ["blues", "Rock", "Jazz", "Metal"]],
    ["lastPlayed", ["Jazz", "Rock", "blues", "Metal"]],
  ] as const)("%s", (sort, names) => {
    expect(order(sort)).toEqual(names);
  });
});
