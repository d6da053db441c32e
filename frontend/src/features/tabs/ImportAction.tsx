// The tabs list's import button. A browser has no window menu: there a menu beside the button
// offers the menu's two imports, Import Tab Folder… among them, and Ctrl+O opens the chooser as
// the menu's key does (see the app shell).
import { ChevronDownIcon } from "lucide-react";
import { Button } from "../../kit/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../../kit/menu";
import { LabelledTooltip } from "../../kit/tooltip";
import { canHandOverFiles } from "../../services/handedFiles";
import { logError } from "../../services/log";
import { chordText } from "../../services/platform";
import { noUsage, usageAttrs } from "../../services/usage";
import { importFromMenu } from "../playback/tab";

export const importChord = "Command+O";

function startImport(choose: "filesAndFolders" | "folder"): void {
  importFromMenu(choose, true).catch((error: unknown) => logError("import", error));
}

export function ImportAction() {
  return (
    <span className="flex items-center">
      <LabelledTooltip label="Import Guitar Pro files" keys={importChord} side="bottom">
        <Button size="sm" variant="ghost" {...usageAttrs("tabs.import")} onClick={() => startImport("filesAndFolders")}>
          Import…
        </Button>
      </LabelledTooltip>
      {canHandOverFiles() && (
        <DropdownMenu>
          <DropdownMenuTrigger render={<Button variant="ghost" size="icon-sm" aria-label="More ways to import" {...noUsage} />}>
            <ChevronDownIcon />
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            <DropdownMenuItem {...usageAttrs("tabs.import")} onClick={() => startImport("filesAndFolders")}>
              Import Tabs…
              <span className="ml-auto pl-4 text-caption text-text-3">{chordText(importChord)}</span>
            </DropdownMenuItem>
            <DropdownMenuItem {...usageAttrs("tabs.import-folder")} onClick={() => startImport("folder")}>
              Import Tab Folder…
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      )}
    </span>
  );
}
