// The tab import flows: files, whole folders and dropped paths are read and parsed first (what
// does not parse is refused and never copied), then handed to the library one at a time, with a
// report of what was refused and one "imported" usage event per file.
import type { model } from "@coderline/alphatab";
import { invoke } from "../../../bridge/bridge";
import { importMutation, queryClient, refreshCollection, runMutation } from "../../../bridge/query";
import type { Id, Tab, TabList } from "../../../bridge/records";
import { navigate, readCurrentRoute } from "../../../services/navigation";
import { errorText } from "../../../services/log";
import { createStore } from "../../../services/store";
import { libraryApi } from "../../../services/library/libraryApi";
import { tabsQuery } from "../../../services/library/queries";
import { canHandOverFiles } from "../../../services/handedFiles";
import {
  chooseHandedImport,
  classifyImportPaths as classifyPaths,
  notGuitarProReason,
  rememberListView,
  withRefused,
  type ImportChoice,
  type Reveal,
} from "../../library";
import { lastPathPart, tabExtensions, tabFileKind, titleAndArtist } from "../../../score/guitarPro";
import {
  openAhead,
  pageTabWorkers,
  readTabNames,
  readTabOffPage,
  tabWorkers,
  TabTooSlowError,
  type OpenOptions,
} from "./openTabFile";

export const folderLimit = 500;

export interface Refusal {
  name: string;
  reason: string;
  folder?: boolean;
}
export type ImportResult = { name: string; score: model.Score } | { name: string; refusal: Refusal };
export interface ImportProgress {
  name: string;
  done: number;
  total: number | null;
}
export interface ImportReport {
  title: string;
  lines: string[];
}
export type ImportFrom = "panel" | "drop" | "finder";
export interface ImportContext {
  from: ImportFrom;
  reading?: OpenOptions;
}
export type ChosenPaths = ImportChoice;

export const importProgress = createStore<ImportProgress | null>(null);
export const importReport = createStore<{ report: ImportReport; then: (() => void) | null } | null>(null);
// the tab an import opens, which the tabs list shows in its view and marks once
export const justImportedTab = createStore<Reveal | null>(null);

const notGuitarPro = notGuitarProReason;
// a reading the guard ended: the file may be a tab, one this reader cannot finish
const tooSlow = "took too long to read.";
const copyFailed = "couldn’t be copied into the library: ";
const unreadable = "couldn’t be read: ";

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  return typeof error === "string" ? error : errorText(error);
}

function recordImport(
  path: string,
  result: "refused" | "imported" | "failed",
  from: ImportFrom,
  folderFiles: number | null,
  song?: { title: string; artist: string },
): void {
  const props: Record<string, unknown> = { format: tabFileKind(path), result, from, as: "tab", folder: folderFiles !== null };
  if (folderFiles !== null) props.folder_files = folderFiles;
  if (song?.artist.trim()) props.artist = song.artist;
  if (song?.title.trim()) props.title = song.title;
  try {
    void invoke("usage_event", { name: "imported", props, screen: readCurrentRoute().destination }).catch(() => undefined);
  } catch {
    // usage never fails an import
  }
}

// Reads a chosen file with `read`; a file that does not read, or does not parse, is refused.
async function readChosenFile<T>(
  path: string,
  read: (bytes: Uint8Array) => Promise<T>,
): Promise<{ name: string; score: T; bytes: Uint8Array } | { name: string; refusal: Refusal }> {
  const name = lastPathPart(path);
  let bytes: Uint8Array;
  try {
    bytes = await queryClient.fetchQuery({
      queryKey: ["file", path],
      queryFn: () => libraryApi.readFile(path),
      gcTime: 0,
      staleTime: 0,
    });
  } catch (e) {
    return { name, refusal: { name, reason: unreadable + messageOf(e) } };
  }
  try {
    return { name, score: await read(bytes), bytes };
  } catch (e) {
    return { name, refusal: { name, reason: e instanceof TabTooSlowError ? tooSlow : notGuitarPro } };
  }
}

// With the whole score read, for an exercise made of the file.
export function readFileForImport(path: string, reading?: OpenOptions): Promise<ImportResult> {
  return readChosenFile(path, (bytes) => readTabOffPage(bytes, reading));
}

// A tab's import needs only the song's names.
type SongNames = Pick<model.Score, "title" | "artist">;
function readTabForImport(path: string, reading?: OpenOptions) {
  return readChosenFile<SongNames>(path, (bytes) => readTabNames(bytes, reading));
}

export function importTabFile(file: { path: string; name: string; score: SongNames }, folderId: Id | null): Promise<Tab> {
  const { title, artist } = titleAndArtist(file.score, file.name);
  return libraryApi.importTab(file.path, title, artist, folderId);
}

interface Outcome {
  tab: Tab | null;
  refusals: Refusal[];
}

// Numbers by value, letters without regard to case or accents, in the page's own locale.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export function comparePathParts(a: readonly string[], b: readonly string[]): number {
  for (let i = 0; i < Math.min(a.length, b.length); i++) {
    const order = collator.compare(a[i]!, b[i]!);
    if (order !== 0) return order;
  }
  return a.length - b.length;
}

export async function importFolder(path: string, context: ImportContext): Promise<Outcome> {
  const name = lastPathPart(path);
  importProgress.set({ name, done: 0, total: null });
  const refuse = (reason: string): Outcome => ({ tab: null, refusals: [{ name, reason, folder: true }] });
  let listing;
  try {
    listing = await queryClient.fetchQuery({
      queryKey: ["folderFiles", path],
      queryFn: () => libraryApi.folderFiles(path, [...tabExtensions], folderLimit),
      gcTime: 0,
      staleTime: 0,
    });
  } catch (e) {
    return refuse(unreadable + messageOf(e));
  }
  if (listing.kind === "tooMany")
    return refuse(
      `holds more than ${folderLimit} Guitar Pro files, too many to import at once. Please import it in smaller parts, such as its subfolders.`,
    );
  if (listing.files.length === 0) return refuse("holds no Guitar Pro files.");
  const files = [...listing.files].sort((a, b) => comparePathParts(a.parts, b.parts));
  const total = files.length;
  importProgress.set({ name, done: 0, total });
  const refusals: (Refusal | null)[] = new Array(total).fill(null);
  let folderId: Id | null = null;
  let tab: Tab | null = null;
  let done = 0;
  // last to first, so that the first file's tab is the newest and the folder's result
  for (let k = total - 1; k >= 0; k--) {
    const file = files[k]!;
    const read = await readTabForImport(file.path, context.reading);
    if ("refusal" in read) {
      refusals[k] = read.refusal;
      recordImport(file.path, "refused", context.from, total);
    } else {
      const song = titleAndArtist(read.score, read.name);
      try {
        if (folderId === null) folderId = (await libraryApi.createFolder("tabs", name)).id;
        tab = await importTabFile({ path: file.path, name: read.name, score: read.score }, folderId);
        recordImport(file.path, "imported", context.from, total, song);
      } catch (e) {
        refusals[k] = { name: read.name, reason: copyFailed + messageOf(e) };
        recordImport(file.path, "failed", context.from, total, song);
      }
    }
    importProgress.set({ name, done: ++done, total });
  }
  if (folderId !== null && tab === null) await libraryApi.deleteFolder(folderId, null).catch(() => undefined);
  return { tab, refusals: refusals.filter((r): r is Refusal => r !== null) };
}

export async function importFolders(paths: string[], context: ImportContext): Promise<Outcome> {
  let tab: Tab | null = null;
  const refusals: Refusal[] = [];
  for (const path of paths) {
    const outcome = await importFolder(path, context);
    tab ??= outcome.tab;
    refusals.push(...outcome.refusals);
  }
  return { tab, refusals };
}

export function importSummary(refusals: Refusal[]): ImportReport {
  const line = (r: Refusal) => `“${r.name}” ${r.reason}`;
  if (refusals.length === 1) return { title: line(refusals[0]!), lines: [] };
  const folders = refusals.filter((r) => r.folder).length;
  const files = refusals.length - folders;
  const count = (n: number, noun: string) => (n === 0 ? null : `${n} ${noun}${n === 1 ? "" : "s"}`);
  const parts = [count(folders, "folder"), count(files, "file")].filter((p) => p !== null);
  return { title: `${parts.join(" and ")} weren’t imported.`, lines: refusals.map(line) };
}

// Shows the imported tab in the tabs list and opens it, unless it went into a folder while
// another screen shows: then it only becomes the list's open tab. The list shows it in the view
// that holds it (its folder's, opened) and marks it, now or when it next appears.
export function openImportedTab(tab: Tab): void {
  const view = tab.folderId !== null ? "folders" : "all";
  rememberListView({ stateKey: "quavelin.tabsColumn", openField: "openTabId" }, tab, () => view);
  // the list holds the tab at once, so the screen opens it without waiting for the list's reload
  queryClient.setQueryData<TabList>(tabsQuery.queryKey, (list) =>
    list && !list.tabs.some((t) => t.id === tab.id) ? { ...list, tabs: [...list.tabs, tab] } : list,
  );
  void refreshCollection("tabs");
  justImportedTab.set({ id: tab.id, at: Date.now(), ...(tab.folderId !== null ? { tab: "folders" as const } : {}) });
  if (tab.folderId !== null && readCurrentRoute().destination !== "tabs") return;
  navigate("tabs", tab.id);
}

export async function importTabFiles(
  paths: string[],
  context: ImportContext,
  earlier: Outcome = { tab: null, refusals: [] },
): Promise<void> {
  const refusals = [...earlier.refusals];
  let last: Tab | null = null;
  for (const [done, path] of paths.entries()) {
    // chosen files are counted as a folder's are; one alone is only named
    importProgress.set({ name: lastPathPart(path), done, total: paths.length > 1 ? paths.length : null });
    const read = await readTabForImport(path, context.reading);
    if ("refusal" in read) {
      refusals.push(read.refusal);
      recordImport(path, "refused", context.from, null);
      continue;
    }
    const song = titleAndArtist(read.score, read.name);
    // the tab this import opens: its opening goes on in the worker while the library takes it
    const ahead =
      earlier.tab === null && done === paths.length - 1 && context.reading?.workers === pageTabWorkers
        ? openAhead(read.bytes)
        : null;
    try {
      last = await importTabFile({ path, name: read.name, score: read.score }, null);
      ahead?.keepFor(last.id);
      recordImport(path, "imported", context.from, null, song);
    } catch (e) {
      ahead?.drop();
      refusals.push({ name: read.name, reason: copyFailed + messageOf(e) });
      recordImport(path, "failed", context.from, null, song);
    }
  }
  const open = earlier.tab ?? last;
  if (open) openImportedTab(open);
  else if (refusals.length > 0) navigate("tabs");
  if (refusals.length > 0) importReport.set({ report: importSummary(refusals), then: null });
}

export async function importTabs(chosen: ChosenPaths, from: ImportFrom, reading?: OpenOptions): Promise<void> {
  if (chosen.folders.length > 0) navigate("tabs");
  // one worker reads file after file, rather than one started (and alphaTab loaded) for each: the
  // page's own, kept warm, in which the opening of the imported tab then finds it read
  const workers = reading?.workers ?? (reading?.spawn ? tabWorkers(reading.spawn) : pageTabWorkers);
  const context: ImportContext = { from, reading: { ...reading, workers } };
  await runMutation(
    importMutation("tabs", async () => {
      try {
        const folders = await importFolders(chosen.folders, context);
        // what was refused before the import (not Guitar Pro files, files a browser couldn't hand
        // over) is reported with the rest, and counted as refused
        const before = chosen.refused ?? [];
        for (const refusal of before) recordImport(refusal.name, "refused", from, null);
        await importTabFiles(chosen.files, context, { tab: folders.tab, refusals: [...folders.refusals, ...before] });
      } finally {
        importProgress.set(null);
        if (workers !== reading?.workers && workers !== pageTabWorkers) workers.dispose();
      }
    }),
    undefined,
  ).catch(() => undefined);
}

export function classifyImportPaths(paths: string[]): Promise<ChosenPaths | null> {
  return classifyPaths(libraryApi, paths);
}

// The host's file or folder dialog. The page's own import controls in a browser (`inPage`) open
// the browser's chooser themselves, whose files are handed over to the host: a file it can't take
// is then refused in the report, not left out.
export async function chooseImport(options: {
  choose: "filesAndFolders" | "folder";
  title: string;
  inPage?: boolean;
}): Promise<ChosenPaths | null> {
  const folder = options.choose === "folder";
  if (options.inPage && canHandOverFiles()) {
    const handed = await chooseHandedImport({
      title: options.title,
      multiple: !folder,
      directory: folder,
      extensions: folder ? [] : [...tabExtensions],
    });
    return handed && withRefused(await classifyImportPaths(handed.paths), handed.refused);
  }
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: folder
      ? { title: options.title, directory: true, multiple: false }
      : {
          title: options.title,
          directory: false,
          multiple: true,
          filters: [{ name: "Guitar Pro", extensions: [...tabExtensions] }],
        },
  });
  const paths = answer === null || answer === undefined ? [] : Array.isArray(answer) ? answer : [answer];
  return classifyImportPaths(paths);
}

// The menu's two import items, and the page's own controls for them (`inPage`).
export async function importFromMenu(choose: "filesAndFolders" | "folder", inPage = false): Promise<void> {
  // alphaTab loads into the tab worker while the person chooses
  pageTabWorkers.warm();
  const chosen = await chooseImport({ choose, title: choose === "folder" ? "Import Tab Folder" : "Import Tabs", inPage });
  if (chosen) await importTabs(chosen, "panel");
}
