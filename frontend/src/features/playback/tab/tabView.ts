// How the tab view shows tracks and at what zoom, kept in local storage across sessions.
import { createStore, readStored, writeStored } from "../../../services/store";
import { type Notation, zoomLimits } from "../../notation";

export const tabViewKey = "quavelin.tabView";

export interface TabViewSettings {
  notation: Notation;
  zoom: number;
}

export const defaultTabView: TabViewSettings = Object.freeze({ notation: "tab", zoom: 1 });

export function readTabView(text: string | null): TabViewSettings {
  if (text === null) return defaultTabView;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return defaultTabView;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return defaultTabView;
  const { notation, zoom } = parsed as { notation?: unknown; zoom?: unknown };
  const rounded = typeof zoom === "number" ? Math.round(zoom * 10) / 10 : NaN;
  return {
    notation: notation === "notes" ? "notes" : "tab",
    zoom: rounded >= zoomLimits.min && rounded <= zoomLimits.max ? rounded : 1,
  };
}

export const tabView = createStore(readTabView(readStored(tabViewKey)));

export function setTabView(patch: Partial<TabViewSettings>): void {
  const next = { ...tabView.get(), ...patch };
  tabView.set(next);
  writeStored(tabViewKey, JSON.stringify(next));
}
