// What a list column remembers between runs, read field by field so one bad value costs only itself.
import { sortOptions, type SortValue } from "../../kit/sort-menu";

export type ShowTab = "all" | "favorites" | "folders";

export interface ListState {
  tab: ShowTab;
  sort: SortValue;
  collapsed: string[];
  railed: boolean;
  open: string | null;
}

export const defaultListState: ListState = { tab: "all", sort: "newest", collapsed: [], railed: false, open: null };

export function showTabs(hasFolders: boolean): ShowTab[] {
  return hasFolders ? ["all", "favorites", "folders"] : ["all", "favorites"];
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// `openField` is the stored name of the open item (openTabId, openExerciseId, activeId…), or null
// for a list that keeps none.
export function readListState(key: string, hasFolders: boolean, openField: string | null): ListState {
  let stored: unknown;
  try {
    const text = storage()?.getItem(key);
    stored = text ? JSON.parse(text) : null;
  } catch {
    stored = null;
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return { ...defaultListState };
  const value = stored as Record<string, unknown>;
  const tab = showTabs(hasFolders).find((offered) => offered === value.tab) ?? defaultListState.tab;
  const sort = sortOptions.find((option) => option.value === value.sort)?.value ?? defaultListState.sort;
  const collapsed =
    Array.isArray(value.collapsed) && value.collapsed.every((id) => typeof id === "string") ? (value.collapsed as string[]) : [];
  const railed = typeof value.railed === "boolean" ? value.railed : false;
  const openValue = openField === null ? null : value[openField];
  const open = typeof openValue === "string" ? openValue : null;
  return { tab, sort, collapsed, railed, open };
}

export function writeListState(key: string, state: ListState, openField: string | null): void {
  const { open, ...rest } = state;
  const stored: Record<string, unknown> = { ...rest };
  if (openField !== null) stored[openField] = open;
  try {
    storage()?.setItem(key, JSON.stringify(stored));
  } catch {
    // A full or blocked storage only costs the remembered view.
  }
}

const emptyPrefix = "quavelin.libraryEmpty.";

export function readEmptyHint(noun: string): boolean {
  try {
    return storage()?.getItem(emptyPrefix + noun) !== "false";
  } catch {
    return true;
  }
}

export function writeEmptyHint(noun: string, empty: boolean): void {
  try {
    storage()?.setItem(emptyPrefix + noun, empty ? "true" : "false");
  } catch {
    // As above: only a hint.
  }
}
