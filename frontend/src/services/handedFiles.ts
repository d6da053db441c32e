// A browser's files for the served host: its file dialog is the page's file chooser, and chosen or
// dropped files are handed over to the host, which answers the paths it keeps them at. The import
// flows then take those paths as they take the window's.
import { hostFiles, listen, type HostFiles } from "../bridge/bridge";
import { errorText, logError } from "./log";

export const fileDialogEvent = "host-file-dialog";

export interface FileDialogAsk {
  id: number;
  title: string;
  multiple: boolean;
  directory: boolean;
  extensions: string[];
}

function readAsk(payload: unknown): FileDialogAsk | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { id, title, multiple, directory, extensions } = payload as Record<string, unknown>;
  if (typeof id !== "number") return null;
  return {
    id,
    title: typeof title === "string" ? title : "",
    multiple: multiple === true,
    directory: directory === true,
    extensions: Array.isArray(extensions) ? extensions.filter((e): e is string => typeof e === "string") : [],
  };
}

export function canHandOverFiles(): boolean {
  return hostFiles() !== null;
}

// The largest file the host reads back for an import, as its own reads refuse one byte more.
export const largestFile = 104_857_600;
const tooLarge = "it’s over 100 MB, larger than any Guitar Pro file";

// A file that never reached the host, with the reason an import report gives for it.
export interface NotHanded {
  name: string;
  reason: string;
}
export interface Handed {
  paths: string[];
  refused: NotHanded[];
}

const unreadable = (message: string) => `couldn’t be read: ${message}`;

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : errorText(error);
}

// One file to the host; a file the host could not read back, or that it refuses, is not sent
// and comes back as the reason.
async function handOne(host: HostFiles, name: string, file: File, folder?: string): Promise<string | NotHanded> {
  if (file.size > largestFile) return { name: file.name, reason: unreadable(tooLarge) };
  try {
    return await host.handOver(name, file, folder);
  } catch (error) {
    logError("files", `“${name}” can't be handed over: ${errorText(error)}`);
    return { name: file.name, reason: unreadable(messageOf(error)) };
  }
}

// Hands each file over in turn; a file the host refuses (too large, say) is left out with its reason.
export async function handOver(files: readonly File[], host: HostFiles | null = hostFiles()): Promise<Handed> {
  const handed: Handed = { paths: [], refused: [] };
  if (!host) return handed;
  for (const file of files) {
    const kept = await handOne(host, file.name, file);
    if (typeof kept === "string") handed.paths.push(kept);
    else handed.refused.push(kept);
  }
  return handed;
}

// A file of a chosen or dropped folder, at its place below the folder ("Sub/Song.gp").
export interface PlacedFile {
  place: string;
  file: File;
}
export interface FolderPick {
  // which files go over, by name; the others would not be imported anyway
  keep: (name: string) => boolean;
  // at most this many, enough for the import to tell a folder that holds too many
  most: number;
}

// A folder's files into one folder made for them: the folder's path, or none when files were
// meant for it and none went in. A folder with nothing to keep is still made, so that the import
// can say it holds nothing.
export async function handOverFolder(
  name: string,
  files: readonly PlacedFile[],
  pick: FolderPick,
  host: HostFiles | null = hostFiles(),
): Promise<Handed> {
  const handed: Handed = { paths: [], refused: [] };
  if (!host) return handed;
  // names beginning with a dot are passed by, as a folder's listing passes them by
  const listed = ({ place }: PlacedFile) => {
    const parts = place.split("/");
    return !parts.some((part) => part.startsWith(".")) && pick.keep(parts[parts.length - 1]!);
  };
  const chosen = files.filter(listed).slice(0, pick.most);
  const folder = await host.makeFolder(name);
  let kept = 0;
  for (const { place, file } of chosen) {
    const stored = await handOne(host, place, file, folder);
    if (typeof stored === "string") kept += 1;
    else handed.refused.push(stored);
  }
  if (kept > 0 || chosen.length === 0) handed.paths.push(folder);
  return handed;
}

// The files of a folder chosen with the browser's chooser, each with its place below the folder.
export function chosenFolder(files: readonly File[]): { name: string; files: PlacedFile[] } {
  const placeOf = (file: File) => (file.webkitRelativePath || file.name).split("/");
  return {
    name: placeOf(files[0]!)[0] || "Folder",
    files: files.map((file) => {
      const place = placeOf(file);
      return { place: place.length > 1 ? place.slice(1).join("/") : place[0]!, file };
    }),
  };
}

// A folder dropped from the desktop, walked through the browser's entries of it: the files `pick`
// keeps, each at its place below the folder, and no more than `pick.most`. Names beginning with a
// dot are passed by, and so is a subfolder that can't be read, as a folder's listing does; a file
// that can't be opened is given back with its reason.
export async function droppedFolder(
  entry: FileSystemDirectoryEntry,
  pick: FolderPick,
): Promise<{ name: string; files: PlacedFile[]; refused: NotHanded[] }> {
  const files: PlacedFile[] = [];
  const refused: NotHanded[] = [];
  const entriesOf = (reader: FileSystemDirectoryReader) =>
    new Promise<FileSystemEntry[]>((done, fail) => reader.readEntries(done, fail));
  const fileOf = (file: FileSystemFileEntry) => new Promise<File>((done, fail) => file.file(done, fail));
  const walk = async (folder: FileSystemDirectoryEntry, above: string): Promise<void> => {
    const reader = folder.createReader();
    // a folder's entries come in batches, until an empty one
    for (let batch = await entriesOf(reader); batch.length > 0; batch = await entriesOf(reader)) {
      for (const child of batch) {
        if (files.length >= pick.most) return;
        if (child.name.startsWith(".")) continue;
        const place = above + child.name;
        if (child.isDirectory) await walk(child as FileSystemDirectoryEntry, `${place}/`).catch(() => undefined);
        else if (child.isFile && pick.keep(child.name))
          await fileOf(child as FileSystemFileEntry).then(
            (file) => void files.push({ place, file }),
            (error: unknown) => void refused.push({ name: child.name, reason: unreadable(messageOf(error)) }),
          );
      }
    }
  };
  await walk(entry, "");
  return { name: entry.name, files, refused };
}

// The browser's file chooser; null when it was closed with nothing chosen.
export function chooseFiles(ask: FileDialogAsk, doc: Document = document): Promise<File[] | null> {
  const input = doc.createElement("input");
  input.type = "file";
  input.multiple = ask.multiple;
  // a folder's chooser hands over every file in it, each with its place in the folder
  input.webkitdirectory = ask.directory;
  if (ask.extensions.length > 0 && !ask.directory) input.accept = ask.extensions.map((extension) => `.${extension}`).join(",");
  input.hidden = true;
  if (ask.title !== "") input.setAttribute("aria-label", ask.title);
  doc.body.append(input);
  return new Promise((resolve) => {
    const done = (files: File[] | null) => {
      input.remove();
      resolve(files !== null && files.length > 0 ? files : null);
    };
    input.addEventListener("change", () => done([...(input.files ?? [])]), { once: true });
    input.addEventListener("cancel", () => done(null), { once: true });
    input.click();
  });
}

const everyFile: FolderPick = { keep: () => true, most: Number.POSITIVE_INFINITY };

export async function answerFileDialog(
  ask: FileDialogAsk,
  host: HostFiles,
  choose: (ask: FileDialogAsk) => Promise<File[] | null> = chooseFiles,
): Promise<void> {
  let paths: string[] | null = null;
  try {
    const files = await choose(ask);
    if (files && ask.directory) {
      const folder = chosenFolder(files);
      paths = (await handOverFolder(folder.name, folder.files, everyFile, host)).paths;
    } else if (files) paths = (await handOver(files, host)).paths;
  } finally {
    // the host's dialog waits for this answer, whatever happened on the way
    await host.answerDialog(ask.id, paths !== null && paths.length > 0 ? paths : null);
  }
}

// Shows the page's file chooser whenever the served host opens its file dialog, for the whole run
// of the page; ready once the host knows the page listens.
export async function followHostFileDialogs(): Promise<void> {
  const host = hostFiles();
  if (!host) return;
  await listen(fileDialogEvent, (payload) => {
    const ask = readAsk(payload);
    if (ask) answerFileDialog(ask, host).catch((error: unknown) => logError("files", error));
  });
}
