// What a report carries from the page: the local-storage settings, what is open, and the request
// the dialog sends; and how a rejection becomes the sentence the dialog shows.
import type { Exercise, ExerciseList, JsonRecord, Tab, TabList } from "../../bridge/records";
import { queryClient } from "../../bridge/query";
import { parseRoute } from "../../services/navigation";
import {
  playerReportOf,
  reportContextOf,
  type PlayerKind,
  type PlayerReportContext,
  type ScreenReportContext,
} from "./screenContext";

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

// What a report can tell of what is open, besides the route: the library's lists as cached, the
// tab and exercise last opened on their screens, and what the screens and players provide.
export interface OpenSources {
  tabs?: readonly Tab[];
  exercises?: readonly Exercise[];
  lastTab?: string | null;
  lastExercise?: string | null;
  screen?: (destination: string) => ScreenReportContext | null;
  player?: (kind: PlayerKind) => PlayerReportContext | null;
}

function tabItem(id: string | undefined, sources: OpenSources): OpenItem | null {
  const tab = id === undefined ? undefined : sources.tabs?.find((t) => t.id === id);
  if (!tab) return null;
  // the tab player's own settings once it holds the tab; until then the stored ones
  const live = sources.player?.("tab");
  const held = live?.id === tab.id ? live.settings : null;
  return {
    kind: "tab",
    name: tab.title,
    settings: plainJson({
      practice: held ? held.practice : tab.practice,
      mix: held ? held.mix : null,
      choices: held ? held.choices : null,
      trackSounds: tab.trackSounds,
      shownTrack: tab.shownTrack,
    }),
    file: { kind: "tab", id: tab.id },
    label: `Attach the open tab: ${tab.title}`,
  };
}

// The exercise being practised, with its record's name and file.
function exerciseItem(sources: OpenSources, wanted: (practised: PlayerReportContext) => boolean): OpenItem | null {
  const practised = sources.player?.("exercise");
  if (!practised || !wanted(practised)) return null;
  const record = sources.exercises?.find((e) => e.id === practised.id);
  if (!record) return null;
  const file = record.fileName !== null;
  return {
    kind: "exercise",
    name: record.name,
    settings: plainJson({ ...record, ...practised.settings }),
    file: file ? { kind: "exercise", id: record.id } : null,
    label: file ? `Attach the open exercise's tab: ${record.name}` : null,
  };
}

// What is open on the current screen, taken once when the report dialog opens.
export function openItemFor(hash: string, sources: OpenSources): OpenItem | null {
  const route = parseRoute(hash.replace(/^#\/?/, ""));
  const id = route.rest[0];
  switch (route.destination) {
    case "tabs":
      return tabItem(id ?? sources.lastTab ?? undefined, sources);
    case "exercises": {
      const shown = id ?? sources.lastExercise ?? null;
      return exerciseItem(sources, (practised) => practised.id === shown && !practised.inRun);
    }
    case "routines":
      return exerciseItem(sources, (practised) => practised.inRun === true);
    case "chords": {
      const context = sources.screen?.("chords");
      if (!context) return null;
      return { kind: "progression", name: context.name, settings: plainJson(context.settings), file: null, label: null };
    }
    case "metronome":
      return { kind: "metronome", name: "Metronome", settings: plainJson(collectMetronome()), file: null, label: null };
    default:
      return null;
  }
}

function collectMetronome(): JsonRecord {
  const all = collectStorage();
  return Object.fromEntries(Object.entries(all).filter(([key]) => key.startsWith("quavelin.metronome")));
}

// The item a list column remembers as open (the screen opens it when the route names none).
function storedOpenId(key: string, field: string): string | null {
  try {
    const value = JSON.parse(localStorage.getItem(key) ?? "null") as Record<string, unknown> | null;
    const id = value?.[field];
    return typeof id === "string" ? id : null;
  } catch {
    return null;
  }
}

export function currentOpenItem(): OpenItem | null {
  try {
    const tabs = queryClient.getQueryData<TabList>(["library", "tabs"]);
    const exercises = queryClient.getQueryData<ExerciseList>(["library", "exercises"]);
    return openItemFor(window.location.hash, {
      tabs: Array.isArray(tabs?.tabs) ? tabs.tabs : undefined,
      exercises: Array.isArray(exercises?.exercises) ? exercises.exercises : undefined,
      lastTab: storedOpenId("quavelin.tabsColumn", "openTabId"),
      lastExercise: storedOpenId("quavelin.exercisesColumn", "openExerciseId"),
      screen: reportContextOf,
      player: playerReportOf,
    });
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
