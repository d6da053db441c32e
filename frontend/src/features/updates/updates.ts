// The update state as the back end tells it, the Check for Updates call, the restart, and the
// What's New notes, all through the shared query cache.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { invoke } from "../../bridge/bridge";
import { queryClient } from "../../bridge/query";
import type { UpdateState } from "../../bridge/records";
import { errorText, logError, logWarn } from "../../services/log";

export const updateStateKey = ["update", "state"] as const;
export const runningVersionKey = ["update", "running"] as const;
export const owedNotesKey = ["whats-new", "owed"] as const;
export const runningNotesKey = ["whats-new", "running"] as const;
// Shared with the crash prompt, which sets it to null once answered.
export const crashKey = ["crash"] as const;

export interface WhatsNewNotes {
  version: string;
  notes: string[];
}

const idle: UpdateState = { kind: "idle" };

export const updateStateQuery = queryOptions({
  queryKey: updateStateKey,
  staleTime: Infinity,
  gcTime: Infinity,
  queryFn: async (): Promise<UpdateState> => {
    try {
      return await invoke("update_state");
    } catch (error) {
      logError("update state", error);
      return idle;
    }
  },
});

export const runningVersionQuery = queryOptions({
  queryKey: runningVersionKey,
  staleTime: Infinity,
  gcTime: Infinity,
  queryFn: async (): Promise<string> => {
    try {
      return String(await invoke("plugin:app|version"));
    } catch (error) {
      logError("app version", error);
      return "";
    }
  },
});

function readNotes(answer: unknown): WhatsNewNotes | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as Record<string, unknown>;
  const notes = Array.isArray(a.notes) ? a.notes.filter((n): n is string => typeof n === "string") : [];
  return { version: typeof a.version === "string" ? a.version : "", notes };
}

export const owedNotesQuery = queryOptions({
  queryKey: owedNotesKey,
  staleTime: Infinity,
  gcTime: Infinity,
  retry: 3,
  retryDelay: (attempt: number) => 1000 * 2 ** attempt,
  refetchOnReconnect: true,
  queryFn: async (): Promise<WhatsNewNotes | null> => readNotes(await invoke("whats_new")),
});

export const runningNotesQuery = queryOptions({
  queryKey: runningNotesKey,
  staleTime: Infinity,
  gcTime: Infinity,
  queryFn: async (): Promise<WhatsNewNotes> => readNotes(await invoke("whats_new_running")) ?? { version: "", notes: [] },
});

export const pendingCrashQuery = queryOptions({
  queryKey: crashKey,
  staleTime: Infinity,
  gcTime: Infinity,
  queryFn: async (): Promise<unknown> => (await invoke("crash_pending")) ?? null,
});

export function useUpdateState(): UpdateState {
  return useQuery(updateStateQuery).data ?? idle;
}

export function useRunningVersion(): string {
  return useQuery(runningVersionQuery).data ?? "";
}

/** Asks for a check; its answer is kept only when no "update-state" event came in meanwhile. */
export async function checkForUpdates(): Promise<void> {
  const before = queryClient.getQueryState(updateStateKey)?.dataUpdateCount ?? 0;
  try {
    const answer = await invoke("check_for_updates");
    if ((queryClient.getQueryState(updateStateKey)?.dataUpdateCount ?? 0) === before)
      queryClient.setQueryData(updateStateKey, answer);
  } catch (error) {
    logError("check for updates", error);
  }
}

export function restartToUpdate(): void {
  invoke("restart_to_update").catch((error: unknown) => logError("restart to update", error));
}

/** Closing the owed notes: the view ends at once, then the back end records the version seen. */
export function markNotesSeen(): void {
  queryClient.setQueryData(owedNotesKey, null);
  invoke("whats_new_seen").catch((error: unknown) => logWarn("whats new", `the version seen was not kept: ${errorText(error)}`));
}

export function updateStateText(state: UpdateState, running: string): string {
  switch (state.kind) {
    case "checking":
      return "Checking for updates…";
    case "idle":
      return `Quavelin ${running} is the newest version.`;
    case "installing":
      return `Quavelin ${state.version} is being installed. It runs from the next start.`;
    case "installed":
      return `Quavelin ${state.version} is installed. Restart to use it.`;
    case "failed":
      return "Could not check for updates. Check your internet connection and try again.";
  }
}
