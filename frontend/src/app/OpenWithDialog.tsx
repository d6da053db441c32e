import { FileMusicIcon } from "lucide-react";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../kit/dialog";
import { Button } from "../kit/button";
import { openedFiles } from "../services/openedFiles";
import { logError } from "../services/log";
import { classifyImportPaths, importTabs } from "../features/tabs/importTabs";

// The opened files go in as tabs; exercises come with their own screen.
function importAsTabs(paths: string[]): void {
  openedFiles.set([]);
  classifyImportPaths(paths)
    .then((chosen) => (chosen ? importTabs(chosen, "finder") : undefined))
    .catch((error: unknown) => logError("import", error));
}

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() || path;
}

export function OpenWithDialog() {
  const files = openedFiles.use();
  return (
    <Dialog open={files.length > 0} onOpenChange={(open) => !open && openedFiles.set([])}>
      <DialogContent className="wide:max-w-md">
        <DialogHeader>
          <DialogTitle>Opened Files</DialogTitle>
          <DialogDescription>These files were handed to Quavelin to open.</DialogDescription>
        </DialogHeader>
        <ul aria-label="Opened files" className="m-0 flex max-h-64 list-none flex-col gap-1 overflow-y-auto p-0">
          {files.map((path, index) => (
            <li key={`${index}:${path}`} className="flex items-center gap-2 rounded-md bg-surface-2 px-3 py-2" title={path}>
              <FileMusicIcon className="size-4 shrink-0 text-text-3" />
              <span className="truncate text-body">{fileName(path)}</span>
            </li>
          ))}
        </ul>
        <DialogFooter showCloseButton>
          <Button onClick={() => importAsTabs(files)}>Import as Tabs</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
