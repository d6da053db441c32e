// The sound-pack index, which the shell refreshes at start and the licences page reads, and the
// pack whose drum kit plays the drum beats.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "../../bridge/bridge";
import type { PackIndexEntry } from "../../bridge/records";
import { errorText, logError } from "../../services/log";
import { followEventIntoQuery, queryClient } from "../../bridge/query";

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

export const beatsKitKey = ["beats-kit"] as const;

export const beatsKitQuery = {
  queryKey: beatsKitKey,
  staleTime: Infinity,
  gcTime: Infinity,
  queryFn: async (): Promise<string | null> => {
    const answer = await invoke("beats_kit_pack");
    return typeof answer === "string" ? answer : null;
  },
};

export function cachedBeatsKit(): string | null {
  return queryClient.getQueryData<string | null>(beatsKitKey) ?? null;
}

// The kit is loaded once, in the background, after start; its event may come before or after
// the first answer, and the event wins over a fetch still under way.
export async function followBeatsKit(): Promise<void> {
  try {
    await followEventIntoQuery("beats-kit", beatsKitKey);
  } catch (error) {
    logError("drum beats", `the kit can't be followed: ${errorText(error)}`);
  }
  void queryClient.prefetchQuery(beatsKitQuery);
}
