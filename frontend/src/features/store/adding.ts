// Adding a free exercise pack: the front end works out each missing item's practice settings
// from its Guitar Pro file, the back end checks, fetches and installs the pack.
import { useMutationState } from "@tanstack/react-query";
import { listen } from "../../bridge/bridge";
import { queryClient } from "../../bridge/query";
import type { JsonRecord } from "../../bridge/records";
import { errorText } from "../../bridge/errorText";
import { readGuitarPro } from "../../score/guitarPro";
import { newExercisePractice, playedBarCount, tabExerciseSummary } from "../playback/exercise";
import { logError, logWarn } from "../../services/log";
import { createStore } from "../../services/store";
import { recordAdded } from "../../services/usage";
import { marketplaceApi, type MarketCard, type PackLine } from "./api";
import type { LastAdd } from "./cards";
import { fileQuery, linesQuery, packsInLibraryKey, packsInLibraryQuery } from "./queries";
import { announce, landed, screenShown } from "./screenState";

export type AddPlace = "tile" | "hero" | "page";
const addKey = (id: string) => ["marketplace", "add", id] as const;

// How the files of a pack being added come in: first each missing file read for its settings,
// then all of them again by the back end's add ("marketplace-progress" events).
export interface AddProgress {
  step: "settings" | "add";
  received: number;
  total: number; // 0 while not known
}
export const addProgress = createStore<ReadonlyMap<string, AddProgress>>(new Map());
// The settings step's files, each as far as it has come.
const settingsFiles = new Map<string, Map<string, { received: number; total: number }>>();

interface ProgressEvent {
  pack: string;
  step: "settings" | "add";
  item?: string;
  received: number;
  total: number;
}

function setProgress(pack: string, progress: AddProgress | null): void {
  const next = new Map(addProgress.get());
  if (progress) next.set(pack, progress);
  else next.delete(pack);
  addProgress.set(next);
}

function onProgress(pack: string, payload: unknown): void {
  const p = payload as ProgressEvent;
  if (p.pack !== pack) return;
  if (p.step === "add") return setProgress(pack, { step: "add", received: p.received, total: p.total });
  const files = settingsFiles.get(pack) ?? new Map<string, { received: number; total: number }>();
  settingsFiles.set(pack, files);
  files.set(p.item ?? "", { received: p.received, total: p.total });
  let received = 0;
  let total = 0;
  for (const f of files.values()) {
    received += f.received;
    total += f.total;
  }
  setProgress(pack, { step: "settings", received, total });
}

// Follows one add's progress until the returned function is called.
function followProgress(pack: string): () => void {
  const subscribed = listen("marketplace-progress", (payload) => onProgress(pack, payload)).catch((error: unknown) => {
    logWarn("marketplace", `pack ${pack}: the add's progress can't be followed: ${errorText(error)}`);
    return null;
  });
  return () => {
    settingsFiles.delete(pack);
    setProgress(pack, null);
    void subscribed.then((unlisten) => unlisten?.());
  };
}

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
  const stopProgress = followProgress(card.id);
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
    stopProgress();
    if (outcome !== "already_added")
      recordAdded({ kind: "exercisePack", result: outcome, from, pack: { id: card.id, version: card.version } });
    // Awaited: the card keeps its adding row until the counts it then shows are the new ones.
    await queryClient.invalidateQueries({ queryKey: packsInLibraryKey });
    if (screenShown.get() && outcome !== "failed") landed.set(new Set([...landed.get(), card.id]));
    announce(outcome === "failed" ? `Couldn’t add “${card.title}”. Try again.` : `“${card.title}” is in your library.`);
  }
}

export function isAdding(id: string): boolean {
  return queryClient.isMutating({ mutationKey: addKey(id) }) > 0;
}

// A press while an add of the same pack runs does nothing. Adds outlive the screen. The add keeps
// the items the library held when it started, which its row shows until it has answered: the
// counts may follow the install before the answer comes.
export function startAdd(card: MarketCard, from: AddPlace): Promise<unknown> {
  if (isAdding(card.id)) return Promise.resolve();
  const had = queryClient.getQueryData(packsInLibraryQuery.queryKey)?.get(card.id)?.length ?? 0;
  const mutation = queryClient.getMutationCache().build<"added" | "already_added", unknown, number, unknown>(queryClient, {
    mutationKey: addKey(card.id),
    mutationFn: () => addMarketPack(card, from),
    gcTime: Infinity,
  });
  return mutation.execute(had).catch(() => undefined);
}

export function useLastAdd(id: string): LastAdd {
  const states = useMutationState({
    filters: { mutationKey: addKey(id) },
    select: (m) => ({ status: m.state.status, had: m.state.variables as number | undefined }),
  });
  const last = states.at(-1);
  if (last?.status === "pending") return { running: true, had: last.had ?? 0 };
  if (last?.status === "error") return "failed";
  if (last?.status === "success") return "done";
  return undefined;
}
