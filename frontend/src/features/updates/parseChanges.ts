// The line syntax of the What's New notes: "- New: …", "- Better: …", "- Fixed: …" items under
// their kind, other "- " items in one list, everything else ignored. Plain text only.

export const changeKinds = ["New", "Better", "Fixed"] as const;
export type ChangeKind = (typeof changeKinds)[number];

export interface ParsedChanges {
  kinds: { kind: ChangeKind; lines: string[] }[];
  others: string[];
}

const item = /^- +(\S.*)$/;
const kinded = /^(New|Better|Fixed): +(\S.*)$/;

/** Reads the notes texts (newest version first) into their kinds, keeping the order of appearance. */
export function parseChanges(notes: readonly string[]): ParsedChanges {
  const byKind = new Map<ChangeKind, string[]>(changeKinds.map((kind) => [kind, []]));
  const others: string[] = [];
  for (const text of notes) {
    for (const raw of text.split("\n")) {
      const match = item.exec(raw.trim());
      if (!match) continue;
      const body = match[1] ?? "";
      const kind = kinded.exec(body);
      if (kind) byKind.get(kind[1] as ChangeKind)?.push(kind[2] ?? "");
      else others.push(body);
    }
  }
  return {
    kinds: changeKinds.map((kind) => ({ kind, lines: byKind.get(kind) ?? [] })).filter((k) => k.lines.length > 0),
    others,
  };
}
