// Paths dragged onto the window: the drop highlight shows while they hold files or folders, and a
// drop imports them. Only the classification of the latest drag event may switch the highlight on,
// so a slow answer for a drag that has left never lights it. A file that is no Guitar Pro file
// lights it too: its drop is refused by name in the import's report, not passed by without a word.
//
// A browser's drag of files from the desktop carries files with no path, whose names it shows
// only at the drop: where the host takes such files (served), the highlight shows for any of them,
// and the drop's Guitar Pro files, and those of the folders in it, are handed over to it first.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { canHandOverFiles } from "../../services/handedFiles";
import { logError } from "../../services/log";
import { createStore, type Store } from "../../services/store";
import { handOverDropped, withRefused, type DroppedFiles, type ImportChoice, type Refusal } from "./importFlows";

export type Classify = (paths: string[]) => Promise<ImportChoice | null>;
export type DropImport = (choice: ImportChoice) => Promise<void>;
// Pathless files given to the host; the paths it keeps them at, and what it could not take.
export type HandOver = (dropped: DroppedFiles) => Promise<{ paths: string[]; refused: Refusal[] }>;

const nothingDropped: DroppedFiles = { files: [], entries: [] };

export interface DropTarget {
  highlight: Store<boolean>;
  // `unnamedFiles`: the drag carries files whose paths the page can't see.
  enter(paths: string[], unnamedFiles?: boolean): Promise<void>;
  leave(): void;
  drop(paths: string[], dropped?: DroppedFiles): Promise<void>;
}

export function createDropTarget(classify: Classify, run: DropImport, handOverFiles: HandOver | null = null): DropTarget {
  const highlight = createStore(false);
  let generation = 0;
  return {
    highlight,
    async enter(paths, unnamedFiles = false) {
      const mine = ++generation;
      if (paths.length === 0 && unnamedFiles && handOverFiles) {
        highlight.set(true);
        return;
      }
      let choice: ImportChoice | null = null;
      try {
        choice = await classify(paths);
      } catch {
        choice = null;
      }
      if (mine === generation) highlight.set(choice !== null);
    },
    leave() {
      generation++;
      highlight.set(false);
    },
    async drop(paths, dropped = nothingDropped) {
      generation++;
      highlight.set(false);
      let choice: ImportChoice | null;
      try {
        if (paths.length === 0 && handOverFiles) {
          const handed = await handOverFiles(dropped);
          choice = withRefused(await classify(handed.paths), handed.refused);
        } else choice = await classify(paths);
      } catch (error) {
        logError("drop", `what was dropped can't be told apart: ${error instanceof Error ? error.message : String(error)}`);
        return;
      }
      if (choice) await run(choice);
    },
  };
}

// The local paths of a drag: the file URIs of its URI list (lines starting "#" are comments).
// While a drag is only passing over, a browser may hide the list; it is then empty.
export function dragPaths(data: DataTransfer | null): string[] {
  const list = data?.getData("text/uri-list") ?? "";
  const paths: string[] = [];
  for (const line of list.split(/\r?\n/)) {
    const uri = line.trim();
    if (uri === "" || uri.startsWith("#") || !uri.toLowerCase().startsWith("file://")) continue;
    try {
      const url = new URL(uri);
      if (url.host !== "" && url.host !== "localhost") continue;
      paths.push(decodeURIComponent(url.pathname));
    } catch {
      // not a URI: nothing to import from it
    }
  }
  return paths;
}

const carriesFiles = (data: DataTransfer | null) =>
  data !== null && [...data.types].some((type) => type === "Files" || type === "text/uri-list");

const carriesFileObjects = (data: DataTransfer | null) => data !== null && [...data.types].includes("Files");

export interface WindowDrags {
  enter(paths: string[], unnamedFiles: boolean): void;
  leave(): void;
  drop(paths: string[], dropped: DroppedFiles): void;
}

// A drop's files, and their entries when the browser gives one for each (only during the event).
function droppedFiles(data: DataTransfer | null): DroppedFiles {
  const files = [...(data?.files ?? [])];
  const items = [...(data?.items ?? [])].filter((item) => item.kind === "file");
  const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
  return { files, entries: entries.every((entry) => entry !== null) ? (entries as FileSystemEntry[]) : [] };
}

// The window's drag and drop as one enter, one leave or one drop: the page sees an enter and a
// leave for every element the pointer crosses, so only the outermost pair counts. A file drop is
// always taken by the page, so the web view never tries to open the file itself.
export function followWindowDrags(target: Window, drags: WindowDrags): () => void {
  let depth = 0;
  const onEnter = (event: DragEvent) => {
    if (!carriesFiles(event.dataTransfer)) return;
    event.preventDefault();
    depth += 1;
    if (depth === 1) drags.enter(dragPaths(event.dataTransfer), carriesFileObjects(event.dataTransfer));
  };
  const onOver = (event: DragEvent) => {
    if (carriesFiles(event.dataTransfer)) event.preventDefault();
  };
  const onLeave = () => {
    if (depth === 0) return;
    depth -= 1;
    if (depth === 0) drags.leave();
  };
  const onDrop = (event: DragEvent) => {
    if (!carriesFiles(event.dataTransfer)) return;
    event.preventDefault();
    depth = 0;
    drags.drop(dragPaths(event.dataTransfer), droppedFiles(event.dataTransfer));
  };
  target.addEventListener("dragenter", onEnter);
  target.addEventListener("dragover", onOver);
  target.addEventListener("dragleave", onLeave);
  target.addEventListener("drop", onDrop);
  return () => {
    target.removeEventListener("dragenter", onEnter);
    target.removeEventListener("dragover", onOver);
    target.removeEventListener("dragleave", onLeave);
    target.removeEventListener("drop", onDrop);
  };
}

const neverShown = createStore(false);

// Whether an importable drag is over the window. A null drop handler (a screen that takes no
// drops) listens to nothing.
export function useImportDrop(classify: Classify, onDrop: DropImport | null): boolean {
  const target = useMemo(
    () => (onDrop ? createDropTarget(classify, onDrop, canHandOverFiles() ? (dropped) => handOverDropped(dropped) : null) : null),
    [classify, onDrop],
  );
  useEffect(() => {
    if (!target) return;
    const stop = followWindowDrags(window, {
      enter: (paths, unnamedFiles) => void target.enter(paths, unnamedFiles),
      leave: () => target.leave(),
      drop: (paths, dropped) => void target.drop(paths, dropped),
    });
    return () => {
      stop();
      target.leave();
    };
  }, [target]);
  const highlight = target?.highlight ?? neverShown;
  return useSyncExternalStore(highlight.subscribe, highlight.get, highlight.get);
}
