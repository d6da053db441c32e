// The shell's persisted settings and the column store that list and detail screens share.
import { invoke } from "../bridge/bridge";
import { logError } from "./log";
import { createStore, readStored, writeStored, type Store } from "./store";

export const keyHintsKey = "quavelin.keyHints";
export const sidebarCollapsedKey = "quavelin.sidebarCollapsed";
export const volumeKey = "quavelin.volume";
export const focusModeKey = "quavelin.focusMode";

export function readKeyHints(text: string | null): boolean {
  return text !== "false";
}

export function readSidebarCollapsed(text: string | null): boolean {
  return text === "true";
}

export function readVolume(text: string | null): number {
  if (text === null || text.trim() === "") return 1;
  const n = Number(text);
  if (!Number.isFinite(n)) return 1;
  return Math.min(1, Math.max(0, n));
}

export function readRailed(text: string | null): boolean {
  if (text === null) return false;
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === "object" && parsed !== null && (parsed as { railed?: unknown }).railed === true;
  } catch {
    return false;
  }
}

export const keyHints = createStore(readKeyHints(readStored(keyHintsKey)));
export function setKeyHints(on: boolean): void {
  keyHints.set(on);
  writeStored(keyHintsKey, on ? "true" : "false");
}

export const sidebarCollapsed = createStore(readSidebarCollapsed(readStored(sidebarCollapsedKey)));
export function setSidebarCollapsed(collapsed: boolean): void {
  sidebarCollapsed.set(collapsed);
  writeStored(sidebarCollapsedKey, collapsed ? "true" : "false");
}
export function toggleSidebar(): void {
  setSidebarCollapsed(!sidebarCollapsed.get());
}

export const volume = createStore(readVolume(readStored(volumeKey)));
export function changeVolume(value: number): void {
  volume.set(value);
  invoke("engine_set_volume", { volume: value }).catch((error: unknown) => logError("volume", error));
}
export function commitVolume(): void {
  writeStored(volumeKey, String(volume.get()));
}
// With nothing stored the engine already plays at its start volume, full, so the start sends
// nothing: a run without an audio output would only hear "no audio output" back.
export function applyStoredVolume(): void {
  if (readStored(volumeKey) === null) return;
  invoke("engine_set_volume", { volume: volume.get() }).catch((error: unknown) => logError("volume", error));
}

export interface ColumnStore {
  get(): boolean;
  use(): boolean;
  set(railed: boolean): void;
  toggle(): void;
  subscribe: Store<boolean>["subscribe"];
}

// The list columns keep more than `railed` under their keys; a change of the rail keeps the rest.
function storedObject(key: string): Record<string, unknown> {
  const text = readStored(key);
  if (text === null) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const columnStores = new Map<string, ColumnStore>();

// One store per key, so every screen that names a column shares its state.
export function createColumnStore(key: string): ColumnStore {
  const known = columnStores.get(key);
  if (known) return known;
  const store = createStore(readRailed(readStored(key)));
  const column: ColumnStore = {
    get: store.get,
    use: store.use,
    subscribe: store.subscribe,
    set(railed: boolean) {
      store.set(railed);
      writeStored(key, JSON.stringify({ ...storedObject(key), railed }));
    },
    toggle() {
      column.set(!store.get());
    },
  };
  columnStores.set(key, column);
  return column;
}

// The columns that focus mode folds, in the order it folds them.
export const tabsListColumn = createColumnStore("quavelin.tabsColumn");
export const tracksColumn = createColumnStore("quavelin.tracksColumn");
export const exercisesListColumn = createColumnStore("quavelin.exercisesColumn");
export const routinesListColumn = createColumnStore("quavelin.routinesColumn");
export const detailsColumn = createColumnStore("quavelin.detailsColumn");

export const focusMode = createStore(false);
export function setFocusMode(on: boolean): void {
  setSidebarCollapsed(on);
  tabsListColumn.set(on);
  tracksColumn.set(on);
  exercisesListColumn.set(on);
  routinesListColumn.set(on);
  detailsColumn.set(on);
  focusMode.set(on);
  writeStored(focusModeKey, on ? "true" : null);
}

// Focus mode never survives a restart: a run that quit with it on is undone as the script loads.
if (readStored(focusModeKey) === "true") setFocusMode(false);
