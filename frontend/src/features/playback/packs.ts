// The sound-pack index, which the shell refreshes at start and the licences page reads.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "../../bridge/bridge";
import type { PackIndexEntry } from "../../bridge/records";
import { logError } from "../../services/log";
import { queryClient } from "../../bridge/query";

export const packsKey = ["packs"] as const;

export const packsQuery = {
  queryKey: packsKey,
  staleTime: Infinity,
  gcTime: Infinity,
  queryFn: async (): Promise<PackIndexEntry[]> => {
    const answer = await invoke("packs_index");
    return Array.isArray(answer) ? answer : [];
  },
};

export function refetchPacks(): void {
  queryClient.fetchQuery({ ...packsQuery, staleTime: 0 }).catch((error: unknown) => logError("sound packs", error));
}

export function usePacks(): PackIndexEntry[] {
  return useQuery(packsQuery).data ?? [];
}

export function packLicenceText(licence: string): string {
  return licence === "Quavelin" ? "All rights reserved" : licence;
}

export function cachedPacks(): PackIndexEntry[] {
  return queryClient.getQueryData<PackIndexEntry[]>(packsKey) ?? [];
}

// Calls back whenever the cached list changes; never fetches by itself.
export function onPacksChange(callback: (packs: PackIndexEntry[]) => void): () => void {
  return queryClient.getQueryCache().subscribe((event) => {
    if (event.type === "updated" && event.action.type === "success" && event.query.queryKey[0] === packsKey[0])
      callback(cachedPacks());
  });
}
