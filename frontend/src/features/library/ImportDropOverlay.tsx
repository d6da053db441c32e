// The window-wide drop target: on the Tabs screen dropped Guitar Pro files and folders import as
// tabs, on the Exercises screen as exercises; other screens take no drops.
import { UploadIcon } from "lucide-react";
import { useCallback, useMemo } from "react";
import { logError } from "../../services/log";
import { runImport, type ImportAs } from "./importActions";
import { useImportDrop } from "./importDrop";
import { classifyImportPaths, type ImportChoice } from "./importFlows";
import { libraryApi } from "../../services/library/libraryApi";

const dropTexts: Record<ImportAs, { title: string; line: string | null }> = {
  tab: { title: "Drop to import tabs", line: "Guitar Pro 3 to 8: .gp3, .gp4, .gp5, .gpx and .gp" },
  exercise: { title: "Drop to create exercises", line: null },
};

export function dropImportAs(destination: string): ImportAs | null {
  if (destination === "tabs") return "tab";
  if (destination === "exercises") return "exercise";
  return null;
}

export function ImportDropOverlay({ destination }: { destination: string }) {
  const as = dropImportAs(destination);
  const classify = useCallback((paths: string[]) => classifyImportPaths(libraryApi, paths), []);
  const onDrop = useMemo(
    () =>
      as === null
        ? null
        : (choice: ImportChoice) => runImport(as, choice, "drop").catch((error: unknown) => logError("drop", error)),
    [as],
  );
  const shown = useImportDrop(classify, onDrop);
  if (!shown || as === null) return null;
  const texts = dropTexts[as];
  return (
    <div
      role="status"
      aria-label={texts.title}
      className="pointer-events-none fixed inset-0 z-[70] flex items-center justify-center bg-bg/70 p-6 backdrop-blur-[2px]"
    >
      <div className="flex flex-col items-center gap-2 rounded-xl border-2 border-dashed border-brand-light px-12 py-10 text-center">
        <UploadIcon aria-hidden className="size-8 text-brand-light" />
        <span className="text-title font-semibold">{texts.title}</span>
        {texts.line && <span className="text-callout text-text-3">{texts.line}</span>}
      </div>
    </div>
  );
}
