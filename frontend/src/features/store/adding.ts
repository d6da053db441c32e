// Adding a free exercise pack: the front end works out each missing item's practice settings
// from its Guitar Pro file, the back end checks, fetches and installs the pack.
import { useMutationState } from "@tanstack/react-query";
import { queryClient } from "../../bridge/query";
import type { JsonRecord } from "../../bridge/records";
import { errorText } from "../../bridge/errorText";
import { readGuitarPro } from "../../score/guitarPro";
import { newExercisePractice, playedBarCount, tabExerciseSummary } from "../playback/exercise";
import { logError } from "../../services/log";
import { recordAdded } from "../../services/usage";
import { marketplaceApi, type MarketCard, type PackLine } from "./api";
import type { LastAdd } from "./cards";
import { fileQuery, linesQuery, packsInLibraryKey, packsInLibraryQuery } from "./queries";
import { announce, landed, screenShown } from "./screenState";

export type AddPlace = "tile" | "hero" | "page";
const addKey = (id: string) => ["marketplace", "add", id] as const;

export function defaultPractice(target: number, bars: number): JsonRecord {
  return { ...newExercisePractice(target, bars) };
}

export interface PackSettings {
  practices: JsonRecord;
  // Each file's size and SHA-256 as read here: the back end installs only these very bytes.
  checked: JsonRecord;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

export async function practicesForPack(id: string, lines: readonly PackLine[], have: ReadonlySet<string>): Promise<PackSettings> {
  const practices: Record<string, JsonRecord> = {};
  const checked: Record<string, JsonRecord> = {};
  for (const line of lines) {
    if (have.has(line.item)) continue;
    const bytes = await queryClient.fetchQuery(fileQuery(id, line.item, "settings"));
    checked[line.item] = { size: bytes.length, sha256: await sha256Hex(bytes) };
    const score = await readGuitarPro(bytes);
    practices[line.item] = defaultPractice(line.target, playedBarCount(tabExerciseSummary(score), line.bars));
  }
  return { practices, checked };
}

class AddFailed extends Error {}

async function addMarketPack(card: MarketCard, from: AddPlace): Promise<"added" | "already_added"> {
  announce(`Adding “${card.title}”…`);
  let outcome: "added" | "already_added" | "failed" = "failed";
  try {
    let settings: PackSettings;
    try {
      const lines = await queryClient.ensureQueryData(linesQuery(card.id));
      const have = new Set(queryClient.getQueryData(packsInLibraryQuery.queryKey)?.get(card.id) ?? []);
      settings = await practicesForPack(card.id, lines, have);
    } catch (error) {
      logError("marketplace", `pack ${card.id} couldn't be added: its files couldn't be read: ${errorText(error)}`);
      throw new AddFailed();
    }
    try {
      outcome = await marketplaceApi.add(card.id, settings.practices, settings.checked);
    } catch (rejection) {
      if (rejection !== "failed") logError("marketplace", `pack ${card.id} couldn't be added: ${errorText(rejection)}`);
      throw new AddFailed();
    }
    return outcome;
  } finally {
    if (outcome !== "already_added")
      recordAdded({ kind: "exercisePack", result: outcome, from, pack: { id: card.id, version: card.version } });
    void queryClient.invalidateQueries({ queryKey: packsInLibraryKey });
    if (screenShown.get() && outcome !== "failed") landed.set(new Set([...landed.get(), card.id]));
    announce(outcome === "failed" ? `Couldn’t add “${card.title}”. Try again.` : `“${card.title}” is in your library.`);
  }
}

export function isAdding(id: string): boolean {
  return queryClient.isMutating({ mutationKey: addKey(id) }) > 0;
}

// A press while an add of the same pack runs does nothing. Adds outlive the screen.
export function startAdd(card: MarketCard, from: AddPlace): Promise<unknown> {
  if (isAdding(card.id)) return Promise.resolve();
  const mutation = queryClient.getMutationCache().build(queryClient, {
    mutationKey: addKey(card.id),
    mutationFn: () => addMarketPack(card, from),
    gcTime: Infinity,
  });
  return mutation.execute(undefined).catch(() => undefined);
}

export function useLastAdd(id: string): LastAdd {
  const states = useMutationState({ filters: { mutationKey: addKey(id) }, select: (m) => m.state.status });
  const last = states.at(-1);
  if (last === "pending") return "running";
  if (last === "error") return "failed";
  if (last === "success") return "done";
  return undefined;
}
