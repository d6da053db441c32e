// The file side of imports, shared by the tab and exercise imports: which chosen or dropped paths
// can be imported, and the import of whole folders in a stable, numeric-aware order.
import { hostFiles, invoke, type HostFiles } from "../../bridge/bridge";
import type { Collection, FolderFile, FolderFiles, Id, PathKind } from "../../bridge/records";
import {
  chooseFiles,
  chosenFolder,
  droppedFolder,
  handOver,
  handOverFolder,
  type FileDialogAsk,
  type FolderPick,
  type Handed,
  type PlacedFile,
} from "../../services/handedFiles";
import { errorText } from "../../services/log";

export const GUITAR_PRO_EXTENSIONS = ["gp3", "gp4", "gp5", "gpx", "gp"] as const;
export const folderImportLimit = 500;

export interface ImportChoice {
  folders: string[];
  files: string[];
  // chosen or dropped files refused before the import (not Guitar Pro files, or files a browser
  // couldn't hand over), which its report lists with its own refusals
  refused?: Refusal[];
}

export interface Refusal {
  name: string;
  reason: string;
  folder: boolean;
}

export function refusalText(refusal: Refusal): string {
  return `“${refusal.name}” ${refusal.reason}`;
}

// The text after the last slash or backslash, or the whole path when that is empty.
export function baseName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name === "" ? path : name;
}

export function fileExtension(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function isGuitarProPath(path: string): boolean {
  return (GUITAR_PRO_EXTENSIONS as readonly string[]).includes(fileExtension(path));
}

export interface PathLibrary {
  pathKinds(paths: string[]): Promise<PathKind[]>;
}

export const notGuitarProReason = "isn’t a Guitar Pro file Quavelin can read.";

const fileRefusal = (name: string, reason: string): Refusal => ({ name, reason, folder: false });

// Folders, Guitar Pro files, and files of any other kind refused by name; null when the paths hold
// none of them (nothing there, or only what is neither file nor folder).
export async function classifyImportPaths(library: PathLibrary, paths: string[]): Promise<ImportChoice | null> {
  if (paths.length === 0) return null;
  const kinds = await library.pathKinds(paths);
  const folders = paths.filter((_, index) => kinds[index] === "folder");
  const files = paths.filter((path, index) => kinds[index] === "file" && isGuitarProPath(path));
  const refused = paths
    .filter((path, index) => kinds[index] === "file" && !isGuitarProPath(path))
    .map((path) => fileRefusal(baseName(path), notGuitarProReason));
  return folders.length + files.length + refused.length === 0 ? null : { folders, files, refused };
}

// A classification with the refusals made before it (of what a browser couldn't hand over) first.
export function withRefused(choice: ImportChoice | null, refused: readonly Refusal[]): ImportChoice | null {
  if (refused.length === 0) return choice;
  const { folders = [], files = [], refused: later = [] } = choice ?? {};
  return { folders, files, refused: [...refused, ...later] };
}

// ---- a browser's files, handed over to the served host before they are imported ----

// A folder's Guitar Pro files, and one more than an import takes, so that it tells a folder of too many.
const guitarProFiles: FolderPick = { keep: isGuitarProPath, most: folderImportLimit + 1 };

const handedRefusals = (handed: Handed): Refusal[] => handed.refused.map((r) => fileRefusal(r.name, r.reason));

async function handOverFiles(files: readonly File[], host: HostFiles): Promise<{ paths: string[]; refused: Refusal[] }> {
  const refused = files.filter((file) => !isGuitarProPath(file.name)).map((file) => fileRefusal(file.name, notGuitarProReason));
  const handed = await handOver(
    files.filter((file) => isGuitarProPath(file.name)),
    host,
  );
  return { paths: handed.paths, refused: [...refused, ...handedRefusals(handed)] };
}

async function handOverFolderFiles(
  folder: { name: string; files: PlacedFile[] },
  host: HostFiles,
): Promise<{ paths: string[]; refused: Refusal[] }> {
  const handed = await handOverFolder(folder.name, folder.files, guitarProFiles, host);
  return { paths: handed.paths, refused: handedRefusals(handed) };
}

// The browser's own chooser for an import: its files or its one folder, handed over. Null when
// nothing was chosen.
export async function chooseHandedImport(
  ask: Omit<FileDialogAsk, "id">,
  host: HostFiles | null = hostFiles(),
  choose: (ask: FileDialogAsk) => Promise<File[] | null> = chooseFiles,
): Promise<{ paths: string[]; refused: Refusal[] } | null> {
  if (!host) return null;
  const files = await choose({ ...ask, id: 0 });
  if (!files) return null;
  return ask.directory ? handOverFolderFiles(chosenFolder(files), host) : handOverFiles(files, host);
}

// What a browser's drop of desktop files holds: its files and, where the browser gives them, their
// entries, through which a dropped folder is walked.
export interface DroppedFiles {
  files: File[];
  entries: FileSystemEntry[];
}

export async function handOverDropped(
  dropped: DroppedFiles,
  host: HostFiles | null = hostFiles(),
): Promise<{ paths: string[]; refused: Refusal[] }> {
  const taken = { paths: [] as string[], refused: [] as Refusal[] };
  if (!host) return taken;
  const add = (more: { paths: string[]; refused: Refusal[] }) => {
    taken.paths.push(...more.paths);
    taken.refused.push(...more.refused);
  };
  if (dropped.entries.length === 0) {
    add(await handOverFiles(dropped.files, host));
    return taken;
  }
  const loose: File[] = [];
  for (const entry of dropped.entries) {
    try {
      if (entry.isDirectory) {
        const folder = await droppedFolder(entry as FileSystemDirectoryEntry, guitarProFiles);
        add({ paths: [], refused: folder.refused.map((r) => fileRefusal(r.name, r.reason)) });
        add(await handOverFolderFiles(folder, host));
      } else if (!isGuitarProPath(entry.name)) taken.refused.push(fileRefusal(entry.name, notGuitarProReason));
      else loose.push(await new Promise<File>((done, fail) => (entry as FileSystemFileEntry).file(done, fail)));
    } catch (failure) {
      taken.refused.push({ name: entry.name, reason: `couldn’t be read: ${messageOf(failure)}`, folder: entry.isDirectory });
    }
  }
  add(await handOverFiles(loose, host));
  return taken;
}

const partsCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function compareParts(a: readonly string[], b: readonly string[]): number {
  const shared = Math.min(a.length, b.length);
  for (let index = 0; index < shared; index += 1) {
    const order = partsCollator.compare(a[index]!, b[index]!);
    if (order !== 0) return order;
  }
  return a.length - b.length;
}

export function sortByParts(files: readonly FolderFile[]): FolderFile[] {
  return [...files].sort((a, b) => compareParts(a.parts, b.parts));
}

export interface FolderLibrary {
  folderFiles(path: string, extensions: string[], limit: number): Promise<FolderFiles>;
  createFolder(collection: Collection, name: string): Promise<{ id: Id }>;
  deleteFolder(id: Id, items?: Id[] | null): Promise<unknown>;
}

export type ImportFrom = "panel" | "drop" | "finder";

export interface ImportContext<Parsed, Item> {
  library: FolderLibrary;
  as: "tab" | "exercise";
  from: ImportFrom;
  progress: (name: string, done: number, total: number | null) => void;
  // Reads and parses one file; rejects with the refusal's reason.
  read: (path: string) => Promise<Parsed>;
  add: (parsed: Parsed, folderId: Id) => Promise<Item>;
  // What the usage record of one file carries beyond format, result and origin.
  details?: (parsed: Parsed) => Record<string, unknown>;
}

export interface FolderImportResult<Item> {
  first: Item | null;
  refused: Refusal[];
}

export const tooManyReason = `holds more than ${folderImportLimit} Guitar Pro files, too many to import at once. Please import it in smaller parts, such as its subfolders.`;

function recordImported(props: Record<string, unknown>): void {
  void invoke("usage_event", { name: "imported", props, screen: null }).catch(() => undefined);
}

function messageOf(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return errorText(failure);
}

export async function importFolder<Parsed, Item>(
  path: string,
  context: ImportContext<Parsed, Item>,
): Promise<FolderImportResult<Item>> {
  const name = baseName(path);
  context.progress(name, 0, null);
  let listing: FolderFiles;
  try {
    listing = await context.library.folderFiles(path, [...GUITAR_PRO_EXTENSIONS], folderImportLimit);
  } catch (failure) {
    return { first: null, refused: [{ name, reason: `couldn’t be read: ${messageOf(failure)}`, folder: true }] };
  }
  if (listing.kind === "tooMany") return { first: null, refused: [{ name, reason: tooManyReason, folder: true }] };
  if (listing.files.length === 0) return { first: null, refused: [{ name, reason: "holds no Guitar Pro files.", folder: true }] };

  const files = sortByParts(listing.files);
  context.progress(name, 0, files.length);
  const collection: Collection = context.as === "tab" ? "tabs" : "exercises";
  const refused: Refusal[] = [];
  let folderId: Id | null = null;
  let added = 0;
  let first: Item | null = null;
  // Backwards, so the earliest file is added last and lands on top of a newest-first list.
  for (let index = files.length - 1; index >= 0; index -= 1) {
    const file = files[index]!;
    const fileName = baseName(file.path);
    const usage = {
      format: fileExtension(file.path),
      from: context.from,
      as: context.as,
      folder: true,
      folder_files: files.length,
    };
    let parsed: Parsed | null = null;
    try {
      parsed = await context.read(file.path);
    } catch (failure) {
      refused.push({ name: fileName, reason: messageOf(failure), folder: false });
      recordImported({ ...usage, result: "refused" });
    }
    if (parsed !== null) {
      try {
        folderId ??= (await context.library.createFolder(collection, name)).id;
        first = await context.add(parsed, folderId);
        added += 1;
        recordImported({ ...usage, ...context.details?.(parsed), result: "imported" });
      } catch (failure) {
        refused.push({ name: fileName, reason: `couldn’t be copied into the library: ${messageOf(failure)}`, folder: false });
        recordImported({ ...usage, ...context.details?.(parsed), result: "failed" });
      }
    }
    context.progress(name, files.length - index, files.length);
  }
  if (folderId !== null && added === 0) await context.library.deleteFolder(folderId, null).catch(() => undefined);
  return { first, refused: refused.reverse() };
}

export async function importFolders<Parsed, Item>(
  paths: readonly string[],
  context: ImportContext<Parsed, Item>,
): Promise<FolderImportResult<Item>> {
  let first: Item | null = null;
  const refused: Refusal[] = [];
  for (const path of paths) {
    const result = await importFolder(path, context);
    first ??= result.first;
    refused.push(...result.refused);
  }
  return { first, refused };
}
