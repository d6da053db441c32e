// The library's list queries as the screens share them; they refresh only on "library-changed".
import { queryOptions } from "@tanstack/react-query";
import { libraryApi } from "./libraryApi";

export const tabsQuery = queryOptions({ queryKey: ["library", "tabs"], queryFn: () => libraryApi.tabs() });
export const exercisesQuery = queryOptions({ queryKey: ["library", "exercises"], queryFn: () => libraryApi.exercises() });
export const routinesQuery = queryOptions({ queryKey: ["library", "routines"], queryFn: () => libraryApi.routines() });
export const presetsQuery = queryOptions({ queryKey: ["library", "presets"], queryFn: () => libraryApi.presets() });

// Read again each time a screen shows it and when the window regains focus; the moment of the
// read stands for now.
export const historyQuery = queryOptions({
  queryKey: ["library", "clocked", "history"],
  queryFn: async () => {
    const now = Date.now();
    const [logs, entries] = await Promise.all([libraryApi.practiceLogs(0), libraryApi.progressEntries()]);
    return { logs, entries, now };
  },
  gcTime: 0,
});
