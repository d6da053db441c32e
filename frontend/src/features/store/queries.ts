// The store's queries in the shared cache, all under keys that begin with "marketplace" (the
// library's pack items under the library's own key).
import { queryOptions } from "@tanstack/react-query";
import { queryClient } from "../../bridge/query";
import { libraryApi } from "../../services/library/libraryApi";
import { marketplaceApi, refusalOf, type KindName } from "./api";

export const marketKey = ["marketplace"] as const;
export const packsInLibraryKey = ["library", "marketplace-packs"] as const;

// Only a passing connection problem is asked again, without limit, 1 s, 2 s, 4 s … up to 30 s apart.
export const retryWhileUnreachable = (_count: number, error: unknown) => refusalOf(error) === "unreachable";
export const backOff = (attempt: number) => Math.min(1000 * 2 ** attempt, 30_000);

const shown = { retry: retryWhileUnreachable, retryDelay: backOff, staleTime: 0, gcTime: Infinity, refetchOnReconnect: false };

export const catalogueQuery = queryOptions({
  queryKey: ["marketplace", "catalogue"],
  queryFn: marketplaceApi.catalogue,
  ...shown,
});
export const packPageQuery = (id: string) =>
  queryOptions({ queryKey: ["marketplace", "pack", id], queryFn: () => marketplaceApi.packPage(id), ...shown });
export const kindPageQuery = (kind: KindName) =>
  queryOptions({ queryKey: ["marketplace", "kind", kind], queryFn: () => marketplaceApi.kindPage(kind), ...shown });
export const linesQuery = (id: string) =>
  queryOptions({ queryKey: ["marketplace", "lines", id], queryFn: () => marketplaceApi.packLines(id), retry: false });
export const fileQuery = (pack: string, item: string, why: "listen" | "settings") =>
  queryOptions({
    queryKey: ["marketplace", "file", pack, item, why],
    queryFn: () => marketplaceApi.exerciseFile(pack, item, why),
    retry: false,
    gcTime: 0,
  });
export const imageQuery = (name: string) =>
  queryOptions({
    queryKey: ["marketplace", "image", name],
    queryFn: async () => {
      const bytes = await marketplaceApi.image(name);
      return URL.createObjectURL(new Blob([bytes as BlobPart]));
    },
    retry: retryWhileUnreachable,
    retryDelay: backOff,
    staleTime: Infinity,
  });

export const packsInLibraryQuery = queryOptions({
  queryKey: packsInLibraryKey,
  queryFn: async () => {
    const packs = (await libraryApi.packsInLibrary()) as { id: string; items: string[] }[];
    return new Map(packs.map((p) => [p.id, p.items]));
  },
});

export function countsOf(packs: ReadonlyMap<string, string[]> | undefined): Map<string, number> {
  return new Map([...(packs ?? new Map<string, string[]>())].map(([id, items]) => [id, items.length]));
}

// An image's object URL is released once its query has left the cache.
let watching = false;
export function releaseImagesOnRemoval(): void {
  if (watching) return;
  watching = true;
  queryClient.getQueryCache().subscribe((event) => {
    if (event.type !== "removed") return;
    const key = event.query.queryKey;
    if (key[0] === "marketplace" && key[1] === "image" && typeof event.query.state.data === "string")
      URL.revokeObjectURL(event.query.state.data);
  });
}
