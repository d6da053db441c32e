// The tab and exercise imports are run by their own screens; the shared flows (the open-with
// dialog, drops) reach them through this one seam so neither side imports the other.
import type { ImportChoice, ImportFrom } from "./importFlows";

export type ImportAs = "tab" | "exercise";
export type ImportAction = (choice: ImportChoice, from: ImportFrom) => Promise<void>;

const actions = new Map<ImportAs, ImportAction>();

// Returns the undo, for a screen that goes away.
export function provideImport(as: ImportAs, action: ImportAction): () => void {
  actions.set(as, action);
  return () => {
    if (actions.get(as) === action) actions.delete(as);
  };
}

export function runImport(as: ImportAs, choice: ImportChoice, from: ImportFrom): Promise<void> {
  const action = actions.get(as);
  if (!action) return Promise.reject(new Error(`the ${as} import isn't available`));
  return action(choice, from);
}
