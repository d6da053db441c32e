import { FileMusicIcon, ListMusicIcon } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../kit/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../kit/dialog";
import { baseName, type ImportAs, runImport } from "../features/library";
import { openedFiles } from "../services/openedFiles";
import { logError } from "../services/log";
import { usageAttrs } from "../services/usage";
import { navigate } from "../services/navigation";

export function openWithTitle(paths: readonly string[]): string {
  return paths.length === 1 ? baseName(paths[0]!) : `${paths.length} Guitar Pro files`;
}

function choose(as: ImportAs): void {
  const files = openedFiles.get();
  openedFiles.set([]);
  if (as === "exercise") navigate("exercises");
  runImport(as, { folders: [], files }, "finder").catch((error: unknown) => logError("open-with", error));
}

function Choice({ as, icon, label, line }: { as: ImportAs; icon: ReactNode; label: string; line: string }) {
  return (
    <Button
      variant="outline"
      className="h-auto justify-start gap-3 px-4 py-3 text-left"
      {...usageAttrs("open-with.choose", as)}
      onClick={() => choose(as)}
    >
      {icon}
      <span className="flex flex-col gap-0.5">
        <span className="text-body font-semibold">{label}</span>
        <span className="text-callout text-text-3">{line}</span>
      </span>
    </Button>
  );
}

export function OpenWithDialog() {
  const files = openedFiles.use();
  return (
    <Dialog open={files.length > 0} onOpenChange={(open) => !open && openedFiles.set([])}>
      <DialogContent className="wide:max-w-md" showCloseButton={false}>
        <DialogHeader>
          <DialogTitle>{files.length > 0 ? openWithTitle(files) : ""}</DialogTitle>
          <DialogDescription>How should Quavelin open it?</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-2">
          <Choice
            as="tab"
            icon={<FileMusicIcon className="size-5 text-brand" />}
            label="Open as Tab"
            line="Add to your tab library"
          />
          <Choice
            as="exercise"
            icon={<ListMusicIcon className="size-5 text-brand" />}
            label="Open as Exercise"
            line={files.length === 1 ? "Create an exercise from this file" : "Create an exercise from each file"}
          />
        </div>
        <DialogFooter>
          <Button variant="ghost" {...usageAttrs("open-with.choose", "cancel")} onClick={() => openedFiles.set([])}>
            Cancel
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
