// The list column's sort orders, for items and for the folder groups.
import type { Folder, Id, Millis } from "../../bridge/records";
import type { SortValue } from "../../kit/sort-menu";

export interface Sortable {
  id: Id;
  name: string;
  createdAt: Millis;
  lastPlayedAt: Millis | null;
}

const collator = new Intl.Collator(undefined, { sensitivity: "accent" });

export function compareNames(a: string, b: string): number {
  return collator.compare(a, b);
}

// Last-played times frozen while the view stays the same, so a row played meanwhile stays put.
export type PlayedSnapshot = ReadonlyMap<Id, Millis | null>;

export function takeSnapshot(items: readonly Sortable[]): PlayedSnapshot {
  return new Map(items.map((item) => [item.id, item.lastPlayedAt]));
}

function playedAt(item: Sortable, snapshot: PlayedSnapshot | null): Millis | null {
  return snapshot && snapshot.has(item.id) ? (snapshot.get(item.id) ?? null) : item.lastPlayedAt;
}

function compareNewest(a: Sortable, b: Sortable): number {
  if (a.createdAt !== b.createdAt) return b.createdAt - a.createdAt;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

// Later first, never played last; the sort is stable so ties keep the list's order.
function compareLatest(a: Millis | null, b: Millis | null): number {
  if (a === b) return 0;
  if (a === null) return 1;
  if (b === null) return -1;
  return b - a;
}

export function sortItems<T extends Sortable>(items: readonly T[], sort: SortValue, snapshot: PlayedSnapshot | null = null): T[] {
  const list = [...items];
  switch (sort) {
    case "newest":
      return list.sort(compareNewest);
    case "nameAZ":
      return list.sort((a, b) => compareNames(a.name, b.name));
    case "nameZA":
      return list.sort((a, b) => compareNames(b.name, a.name));
    case "lastPlayed":
      return list.sort((a, b) => compareLatest(playedAt(a, snapshot), playedAt(b, snapshot)));
  }
}

export interface FolderGroup<T> {
  folder: Folder;
  items: T[];
}

// Groups follow the items' sort: a folder stands where its first (already sorted) item would.
export function folderGroups<T extends Sortable & { folderId: Id | null }>(
  folders: readonly Folder[],
  sorted: readonly T[],
  sort: SortValue,
  snapshot: PlayedSnapshot | null = null,
): FolderGroup<T>[] {
  const byFolder = new Map<Id, T[]>(folders.map((folder) => [folder.id, []]));
  for (const item of sorted) if (item.folderId !== null) byFolder.get(item.folderId)?.push(item);
  const groups = [...folders]
    .sort((a, b) => compareNames(a.name, b.name))
    .map((folder) => ({ folder, items: byFolder.get(folder.id) ?? [] }));
  switch (sort) {
    case "nameAZ":
      return groups;
    case "nameZA":
      return groups.reverse();
    case "newest":
      return groups.sort((a, b) => (b.items[0]?.createdAt ?? b.folder.createdAt) - (a.items[0]?.createdAt ?? a.folder.createdAt));
    case "lastPlayed":
      return groups.sort((a, b) => {
        if ((a.items.length === 0) !== (b.items.length === 0)) return a.items.length === 0 ? 1 : -1;
        if (a.items.length === 0) return 0;
        return compareLatest(playedAt(a.items[0]!, snapshot), playedAt(b.items[0]!, snapshot));
      });
  }
}
