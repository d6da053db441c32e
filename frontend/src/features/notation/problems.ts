// Texts for tab files that cannot be shown.
export type TabFileProblem = "missing" | "unreadable" | "unsupported";

const texts: Record<TabFileProblem, string> = {
  missing: "The tab file was moved or deleted.",
  unreadable: "The tab file could not be read.",
  unsupported: "The tab file is corrupted or in an unsupported format.",
};

export function tabFileProblem(kind: TabFileProblem): string {
  return texts[kind];
}

export function problemKind(error: unknown): "missing" | "unreadable" {
  return typeof error === "object" && error !== null && (error as { missing?: unknown }).missing === true
    ? "missing"
    : "unreadable";
}
