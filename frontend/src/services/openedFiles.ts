// Paths handed over by the command line or a second start, waiting in the Open With list.
import { libraryApi } from "./library/libraryApi";
import { listen } from "../bridge/bridge";
import { createStore } from "./store";

export const openedFiles = createStore<string[]>([]);

export function takeOpenedFiles(): Promise<void> {
  return libraryApi
    .takeOpenedFiles()
    .then((paths) => {
      if (Array.isArray(paths) && paths.length > 0) openedFiles.set([...openedFiles.get(), ...paths]);
    })
    .catch(() => undefined);
}

// Takes once more as soon as the subscription stands, for paths handed over before the page listened.
export function followOpenedFiles(): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  listen("files-opened", () => void takeOpenedFiles())
    .then((unlisten) => {
      if (stopped) {
        unlisten();
        return;
      }
      stop = unlisten;
      void takeOpenedFiles();
    })
    .catch(() => undefined);
  return () => {
    stopped = true;
    stop?.();
  };
}
