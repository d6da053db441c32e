// The platform's key words: chords are written in one neutral notation and shown per platform.
// The back end on Linux answers "linux", whose keys are those of Windows.
import { invoke } from "../bridge/bridge";
import { errorText, logWarn } from "./log";
import { queryClient } from "../bridge/query";

export type Platform = "macos" | "windows";

export const platformKey = ["platform"] as const;

export const platformWord: Record<Platform, string> = { macos: "Mac", windows: "PC" };
export const platformName: Record<Platform, string> = { macos: "macOS", windows: "Windows" };

// The system's own name, for texts that name it: Linux has the keys of Windows but is not Windows.
const systemNameKey = ["platform", "system"] as const;

export function currentSystemName(): string {
  return queryClient.getQueryData<string>(systemNameKey) ?? platformName[currentPlatform()];
}

// The word the texts name this computer by: "Mac" or "PC", and on Linux, which has no such word,
// "computer".
export function currentComputerWord(): string {
  return currentSystemName() === "Linux" ? "computer" : platformWord[currentPlatform()];
}

export function readPlatform(answer: unknown): Platform | null {
  if (answer === "macos") return "macos";
  if (answer === "windows" || answer === "linux") return "windows";
  return null;
}

export async function fetchPlatform(): Promise<Platform> {
  return queryClient.fetchQuery({
    queryKey: platformKey,
    staleTime: Infinity,
    gcTime: Infinity,
    queryFn: async (): Promise<Platform> => {
      try {
        const answer = await invoke("platform");
        const known = readPlatform(answer);
        if (known) {
          queryClient.setQueryData(systemNameKey, answer === "linux" ? "Linux" : platformName[known]);
          return known;
        }
        logWarn("platform", `the Mac's keys: the app shell named ${JSON.stringify(answer) ?? "nothing"}`);
      } catch (error) {
        logWarn("platform", `the Mac's keys: ${errorText(error)}`);
      }
      return "macos";
    },
  });
}

export function currentPlatform(): Platform {
  return queryClient.getQueryData<Platform>(platformKey) ?? "macos";
}

export function isMac(): boolean {
  return currentPlatform() === "macos";
}

export interface LogicalModifiers {
  meta: boolean;
  alt: boolean;
  shift: boolean;
  ctrl: boolean;
}

interface ModifierEvent {
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  ctrlKey: boolean;
}

export function logicalModifiers(event: ModifierEvent, platform: Platform = currentPlatform()): LogicalModifiers {
  if (platform === "macos") {
    return { meta: event.metaKey, alt: event.altKey, shift: event.shiftKey, ctrl: event.ctrlKey };
  }
  return { meta: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, ctrl: event.metaKey };
}

export function copyModifier(event: ModifierEvent, platform: Platform = currentPlatform()): boolean {
  return platform === "macos" ? event.altKey : event.ctrlKey;
}

export function isPrimaryPress(event: { button: number; ctrlKey: boolean }, platform: Platform = currentPlatform()): boolean {
  return event.button === 0 && !(platform === "macos" && event.ctrlKey);
}

type Modifier = "Control" | "Option" | "Shift" | "Command";
const modifierNames: Modifier[] = ["Control", "Option", "Shift", "Command"];
const macSymbols: Record<Modifier, string> = { Control: "⌃", Option: "⌥", Shift: "⇧", Command: "⌘" };
const windowsWords: Record<Modifier, string> = { Command: "Ctrl", Control: "Alt", Option: "Alt", Shift: "Shift" };
const windowsOrder = ["Ctrl", "Alt", "Shift"];

export function chordText(chord: string, platform: Platform = currentPlatform()): string {
  const noted = new Set<Modifier>();
  let rest = chord;
  for (;;) {
    const found = modifierNames.find((name) => rest.startsWith(`${name}+`) && rest.length > name.length + 1);
    if (!found) break;
    noted.add(found);
    rest = rest.slice(found.length + 1);
  }
  if (platform === "macos") {
    const key = rest === "Backspace" ? "⌫" : rest;
    return (
      modifierNames
        .filter((name) => noted.has(name))
        .map((name) => macSymbols[name])
        .join("") + key
    );
  }
  const words = new Set([...noted].map((name) => windowsWords[name]));
  const key = rest === "Return" ? "Enter" : rest;
  return [...windowsOrder.filter((word) => words.has(word)), key].join("+");
}
