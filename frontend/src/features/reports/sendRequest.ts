// What a report carries from the page: the local-storage settings, what is open, and the request
// the dialog sends; and how a rejection becomes the sentence the dialog shows.
import type { JsonRecord, Tab, TabList } from "../../bridge/records";
import { queryClient } from "../../bridge/query";
import { parseRoute } from "../../services/navigation";
import { reportContextOf } from "./screenContext";

export interface FileOf {
  kind: "tab" | "exercise";
  id: string;
}

export interface OpenItem {
  kind: "tab" | "exercise" | "progression" | "metronome";
  name: string;
  settings: unknown;
  file: FileOf | null;
  label: string | null;
}

export interface SendRequest {
  description: string;
  email: string;
  language: string;
  route: string;
  storage: JsonRecord;
  open: { kind: string; name: string; settings: unknown } | null;
  file: FileOf | null;
  crash: boolean;
}

// Keys like these never leave the computer, whatever they hold.
const credentialWords = ["token", "secret", "password", "passwd", "auth", "session", "credential", "cookie", "apikey"];

export function looksLikeCredential(key: string): boolean {
  const folded = key.toLowerCase().replace(/[^a-z0-9]/g, "");
  return credentialWords.some((word) => folded.includes(word));
}

export function plainJson(value: unknown): unknown {
  const text = JSON.stringify(value, (_key, v: unknown) => {
    if (v instanceof Map) return Object.fromEntries(v);
    if (v instanceof Set) return [...v];
    return v;
  });
  return text === undefined ? null : (JSON.parse(text) as unknown);
}

export function collectStorage(storage: Storage | undefined = globalThis.localStorage): JsonRecord {
  const out: Record<string, unknown> = {};
  try {
    if (!storage) return out;
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key === null || !key.startsWith("quavelin.") || looksLikeCredential(key)) continue;
      const text = storage.getItem(key);
      if (text === null) {
        out[key] = null;
        continue;
      }
      try {
        out[key] = JSON.parse(text) as unknown;
      } catch {
        out[key] = text;
      }
    }
  } catch {
    // what was gathered so far goes
  }
  return out;
}

// What is open on the current screen, taken once when the report dialog opens.
export function openItemFor(hash: string, tabs: readonly Tab[] | undefined): OpenItem | null {
  const route = parseRoute(hash.replace(/^#\/?/, ""));
  if (route.destination === "tabs") {
    const id = route.rest[0];
    const tab = id === undefined ? undefined : tabs?.find((t) => t.id === id);
    if (!tab) return null;
    return {
      kind: "tab",
      name: tab.title,
      settings: plainJson({ practice: tab.practice, trackSounds: tab.trackSounds, shownTrack: tab.shownTrack }),
      file: { kind: "tab", id: tab.id },
      label: `Attach the open tab: ${tab.title}`,
    };
  }
  if (route.destination === "chords") {
    const context = reportContextOf("chords");
    if (!context) return null;
    return { kind: "progression", name: context.name, settings: plainJson(context.settings), file: null, label: null };
  }
  if (route.destination === "metronome") {
    return { kind: "metronome", name: "Metronome", settings: plainJson(collectMetronome()), file: null, label: null };
  }
  return null;
}

function collectMetronome(): JsonRecord {
  const all = collectStorage();
  return Object.fromEntries(Object.entries(all).filter(([key]) => key.startsWith("quavelin.metronome")));
}

export function currentOpenItem(): OpenItem | null {
  try {
    const list = queryClient.getQueryData<TabList>(["library", "tabs"]);
    return openItemFor(window.location.hash, Array.isArray(list?.tabs) ? list.tabs : undefined);
  } catch {
    // a report still opens when what is open cannot be told
    return null;
  }
}

export function buildSendRequest(
  form: { description: string; email: string; attach: boolean; crash: boolean },
  open: OpenItem | null,
): SendRequest {
  return {
    description: form.description,
    email: form.email,
    language: navigator.language,
    route: window.location.hash,
    storage: collectStorage(),
    open: open ? { kind: open.kind, name: open.name, settings: open.settings } : null,
    file: form.attach && open?.file ? open.file : null,
    crash: form.crash,
  };
}

export type SendFailure = { kind: "offline" | "tooMany" | "tooLarge" | "fileTooLarge" } | { kind: "refused"; reason: string };

export function toSendFailure(rejection: unknown): SendFailure {
  if (typeof rejection === "object" && rejection !== null && "kind" in rejection) return rejection as SendFailure;
  if (rejection instanceof Error) return { kind: "refused", reason: rejection.message };
  return { kind: "refused", reason: typeof rejection === "string" ? rejection : String(rejection) };
}

export function failureText(failure: SendFailure, what: "report" | "request"): string {
  switch (failure.kind) {
    case "offline":
      return "Quavelin could not reach its server. Check your connection and try again.";
    case "tooMany":
      return what === "report"
        ? "Too many reports today. Please try again tomorrow."
        : "Too many requests today. Please try again tomorrow.";
    case "tooLarge":
      return what === "report" ? "The report is too large to send." : "The request is too large to send.";
    case "fileTooLarge":
      return "The tab is too large to attach (over 50 MB). Untick it to send the report without it.";
    case "refused":
      return failure.reason;
  }
}

// At most `limit` UTF-16 code units, never the first half of a pair.
export function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}
