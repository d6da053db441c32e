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

// Hands each file over in turn; one the host refuses (too large, say) is logged and left out.
export async function handOver(files: readonly File[], host: HostFiles | null = hostFiles()): Promise<string[]> {
  if (!host) return [];
  const paths: string[] = [];
  for (const file of files) {
    try {
      paths.push(await host.handOver(file.name, file));
    } catch (error) {
      logError("files", `“${file.name}” can't be handed over: ${errorText(error)}`);
    }
  }
  return paths;
}

// A chosen folder's files ("Set/Sub/Song.gp") into one folder made for them ("Set"); the folder's
// path, or none when nothing went in.
async function handOverFolder(files: readonly File[], host: HostFiles): Promise<string[]> {
  const placeOf = (file: File) => (file.webkitRelativePath || file.name).split("/");
  const folder = await host.makeFolder(placeOf(files[0]!)[0] ?? "Folder");
  let kept = 0;
  for (const file of files) {
    const place = placeOf(file);
    try {
      await host.handOver(place.length > 1 ? place.slice(1).join("/") : place[0]!, file, folder);
      kept += 1;
    } catch (error) {
      logError("files", `“${place.join("/")}” can't be handed over: ${errorText(error)}`);
    }
  }
  return kept > 0 ? [folder] : [];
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

export async function answerFileDialog(
  ask: FileDialogAsk,
  host: HostFiles,
  choose: (ask: FileDialogAsk) => Promise<File[] | null> = chooseFiles,
): Promise<void> {
  let paths: string[] | null = null;
  try {
    const files = await choose(ask);
    if (files && ask.directory) paths = await handOverFolder(files, host);
    else if (files) paths = await handOver(files, host);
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
