// The front end keeps no log of its own: every entry goes to the back end's logger, so one file
// holds both sides. Bursts of the same entry are folded into a few lines.
import { invoke } from "../bridge/bridge";
import { errorText } from "../bridge/errorText";

// The texts of thrown values sit in the bridge, which writes its own errors with them.
export { cutText, cutTo, errorText, valueText } from "../bridge/errorText";

export type LogLevel = "info" | "warn" | "error";

export interface LogEntry {
  level: LogLevel;
  source: string;
  message: string;
}

const levelNumbers: Record<LogLevel, number> = { info: 3, warn: 4, error: 5 };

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
