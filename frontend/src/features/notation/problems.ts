// Texts for tab files that cannot be shown. A tab refused by a budget of work, or ended by the
// reading's guard, is not called corrupted: it read, or may read, and is too much for this player.
export type TabFileProblem = "missing" | "unreadable" | "unsupported" | "tooLarge" | "tooSlow" | "cancelled";

const texts: Record<TabFileProblem, string> = {
  missing: "The tab file was moved or deleted.",
  unreadable: "The tab file could not be read.",
  unsupported: "The tab file is corrupted or in an unsupported format.",
  tooLarge: "The tab is too large to play.",
  tooSlow: "The tab took too long to read.",
  cancelled: "Reading the tab was cancelled.",
};

export function tabFileProblem(kind: TabFileProblem): string {
  return texts[kind];
}

export function problemKind(error: unknown): "missing" | "unreadable" {
  return typeof error === "object" && error !== null && (error as { missing?: unknown }).missing === true
    ? "missing"
    : "unreadable";
}
