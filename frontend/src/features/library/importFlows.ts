// The file side of imports, shared by the tab and exercise imports: which chosen or dropped paths
// can be imported, and the import of whole folders in a stable, numeric-aware order.
import { invoke } from "../../bridge/bridge";
import type { Collection, FolderFile, FolderFiles, Id, PathKind } from "../../bridge/records";
import { errorText } from "../../services/log";

export const GUITAR_PRO_EXTENSIONS = ["gp3", "gp4", "gp5", "gpx", "gp"] as const;
export const folderImportLimit = 500;

export interface ImportChoice {
  folders: string[];
  files: string[];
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

export async function classifyImportPaths(library: PathLibrary, paths: string[]): Promise<ImportChoice | null> {
  if (paths.length === 0) return null;
  const kinds = await library.pathKinds(paths);
  const folders = paths.filter((_, index) => kinds[index] === "folder");
  const files = paths.filter((path, index) => kinds[index] === "file" && isGuitarProPath(path));
  return folders.length === 0 && files.length === 0 ? null : { folders, files };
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
