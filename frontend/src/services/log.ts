// The front end keeps no log of its own: every entry goes to the back end's logger, so one file
// holds both sides. Bursts of the same entry are folded into a few lines.
import { invoke } from "../bridge/bridge";
import { KnownUnavailable } from "../bridge/unavailable";

export type LogLevel = "info" | "warn" | "error";

export interface LogEntry {
  level: LogLevel;
  source: string;
  message: string;
}

const levelNumbers: Record<LogLevel, number> = { info: 3, warn: 4, error: 5 };

export const cutLength = 2000;

// Cuts by code points' UTF-16 units but never between the two halves of a surrogate pair: a lone
// half is not valid Unicode, and the back end refuses the whole line.
export function cutTo(text: string, length: number): string {
  if (text.length <= length) return text;
  let end = length;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

export function cutText(text: string): string {
  return text.length <= cutLength ? text : `${cutTo(text, cutLength)}…`;
}

export function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // falls through to the plain conversion
  }
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function isError(value: unknown): value is Error {
  return (
    value instanceof Error ||
    (typeof value === "object" && value !== null && "stack" in value && "message" in value && "name" in value)
  );
}

export function errorText(value: unknown): string {
  if (!isError(value)) return cutText(valueText(value));
  const head = `${String(value.name)}: ${String(value.message)}`;
  const lines = typeof value.stack === "string" ? value.stack.split("\n") : [];
  let place: string | undefined;
  for (const raw of lines) {
    let line = raw.trim();
    if (line.startsWith("at ")) line = line.slice(3);
    if (line.includes(":") && !line.startsWith(head) && line !== String(value.message)) {
      place = line;
      break;
    }
  }
  return cutText(place === undefined ? head : `${head} at ${place}`);
}

function send(entry: LogEntry): void {
  try {
    void invoke("plugin:log|log", {
      level: levelNumbers[entry.level],
      message: entry.message,
      location: entry.source,
    }).catch(() => undefined);
  } catch {
    // logging never fails its caller
  }
}

function isPowerOfTen(n: number): boolean {
  return n >= 10 && /^10+$/.test(String(n));
}

let last: LogEntry | null = null;
let count = 0;

export function foldRepeats(entry: LogEntry, out: (entry: LogEntry) => void = send): void {
  if (last && last.level === entry.level && last.source === entry.source && last.message === entry.message) {
    count += 1;
    if (isPowerOfTen(count)) out({ ...entry, message: `${entry.message} (${count} times in a row)` });
    return;
  }
  if (last && count > 1 && !isPowerOfTen(count)) out({ ...last, message: `${last.message} (${count} times in all)` });
  out(entry);
  last = entry;
  count = 1;
}

// Tests start from an empty fold.
export function resetLogFold(): void {
  last = null;
  count = 0;
}

export function logError(source: string, value: unknown): void {
  // the command's first answer was logged; the bridge repeats it without asking the host
  if (value instanceof KnownUnavailable) return;
  let message: string;
  try {
    message = errorText(value);
  } catch {
    message = "an error that can't be written";
  }
  foldRepeats({ level: "error", source, message });
}

export function logWarn(source: string, text: string): void {
  foldRepeats({ level: "warn", source, message: text });
}

export function logInfo(source: string, text: string): void {
  foldRepeats({ level: "info", source, message: text });
}
