// Uncaught errors of the page, sent once each to the back end, which keeps them only with consent.
import { invoke } from "../bridge/bridge";
import type { InterfaceError, JsFrame } from "../bridge/records";
import { cutTo, valueText } from "./log";

export interface FallbackFrame {
  file: string;
  line: number | null;
  column: number | null;
}

const maxFrames = 50;
const maxReports = 100;
const locationEnd = /:(\d+):(\d+)$/;

function makeFrame(fn: string, location: string): JsFrame | null {
  let name = fn;
  if (name.startsWith("async ")) name = name.slice(6);
  else if (name.startsWith("new ")) name = name.slice(4);
  const end = locationEnd.exec(location);
  const frame: JsFrame = end
    ? { function: name, file: location.slice(0, end.index), line: Number(end[1]), column: Number(end[2]) }
    : { function: name, file: location, line: null, column: null };
  return frame.function === "" && frame.file === "" ? null : frame;
}

export function parseStackFrames(stack: string): JsFrame[] {
  const frames: JsFrame[] = [];
  for (const raw of stack.split("\n")) {
    if (frames.length >= maxFrames) break;
    const line = raw.trim();
    if (line === "") continue;
    let frame: JsFrame | null = null;
    if (line.startsWith("at ")) {
      const rest = line.slice(3);
      const open = rest.indexOf(" (");
      if (open > 0 && rest.endsWith(")")) frame = makeFrame(rest.slice(0, open), rest.slice(open + 2, rest.length - 1));
      else frame = makeFrame("", rest);
    } else if (line.includes("@")) {
      const at = line.indexOf("@");
      frame = makeFrame(line.slice(0, at), line.slice(at + 1));
    } else if (locationEnd.test(line)) {
      frame = makeFrame("", line);
    }
    if (frame) frames.push(frame);
  }
  return frames;
}

declare global {
  interface Window {
    __quavelinChunkIds?: Record<string, string>;
  }
}

export function chunkIdsByFile(table: Record<string, string> | undefined): Map<string, string> {
  const map = new Map<string, string>();
  if (!table) return map;
  for (const [stack, id] of Object.entries(table)) {
    const frame = parseStackFrames(stack).find((f) => f.line !== null);
    if (frame) map.set(frame.file, id);
  }
  return map;
}

export function toInterfaceError(
  source: string,
  thrown: unknown,
  fallback: FallbackFrame | undefined,
  chunkIds: Map<string, string>,
): InterfaceError {
  const isError = thrown instanceof Error;
  let message = isError ? String(thrown.message) : valueText(thrown);
  if (message.length > 2000) message = `${cutTo(message, 2000)}…`;
  const name = isError ? String(thrown.name) : "Error";
  let frames = isError ? parseStackFrames(typeof thrown.stack === "string" ? thrown.stack : "") : [];
  if (frames.length === 0 && fallback && fallback.file !== "") {
    frames = [{ function: "", file: fallback.file, line: fallback.line, column: fallback.column }];
  }
  frames = frames.map((frame) => {
    const chunkId = chunkIds.get(frame.file);
    return chunkId === undefined ? frame : { ...frame, chunkId };
  });
  return { source, name, message, frames };
}

const reportedErrors = new Set<string>();

function errorKey(error: InterfaceError): string {
  const first = error.frames[0];
  const frame = first ? `${first.function}@${first.file}:${first.line ?? "null"}:${first.column ?? "null"}` : "";
  return `${error.name}\n${error.message}\n${frame}`;
}

export function isFirstReport(set: Set<string>, error: InterfaceError): boolean {
  const key = errorKey(error);
  if (set.has(key) || set.size >= maxReports) return false;
  set.add(key);
  return true;
}

export function forgetReportedErrors(): void {
  reportedErrors.clear();
}

export function reportInterfaceError(source: string, thrown: unknown, fallback?: FallbackFrame): void {
  try {
    const error = toInterfaceError(source, thrown, fallback, chunkIdsByFile(window.__quavelinChunkIds));
    if (!isFirstReport(reportedErrors, error)) return;
    void invoke("error_report", { error }).catch(() => undefined);
  } catch {
    // reporting never adds an error of its own
  }
}

// Throws from a microtask, so the error takes the ordinary way through the "error" handler.
export function throwTestInterfaceError(): void {
  queueMicrotask(() => {
    throw new Error("Develop › Interface Error (test)");
  });
}
