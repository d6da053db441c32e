// Paths dragged over the Tabs screen: the overlay shows while they hold something importable, and
// a drop imports them. Only the classification of the latest drag event may switch it on.
import { logError } from "../../services/log";
import { createStore, type Store } from "../../services/store";
import { classifyImportPaths, importTabs, type ChosenPaths } from "./importTabs";

export interface TabDropTarget {
  overlay: Store<boolean>;
  enter(paths: string[]): Promise<void>;
  leave(): void;
  drop(paths: string[]): Promise<void>;
}

export function createTabDropTarget(
  classify: (paths: string[]) => Promise<ChosenPaths | null> = classifyImportPaths,
  run: (chosen: ChosenPaths, from: "drop") => Promise<void> = importTabs,
): TabDropTarget {
  const overlay = createStore(false);
  let latest = 0;
  return {
    overlay,
    async enter(paths) {
      const event = ++latest;
      let chosen: ChosenPaths | null = null;
      try {
        chosen = await classify(paths);
      } catch {
        chosen = null;
      }
      if (event === latest) overlay.set(chosen !== null);
    },
    leave() {
      latest++;
      overlay.set(false);
    },
    async drop(paths) {
      latest++;
      overlay.set(false);
      let chosen: ChosenPaths | null;
      try {
        chosen = await classify(paths);
      } catch (e) {
        logError("drop", `what was dropped can't be told apart: ${e instanceof Error ? e.message : String(e)}`);
        return;
      }
      if (chosen) await run(chosen, "drop");
    },
  };
}
