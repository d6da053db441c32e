// Usage events of the controls and of practice: the click capture records every control marked
// with data-usage; controls with their own records call recordControlUse and the helpers below. Every call
// is fire and forget: the back end alone decides what may be recorded.
import { invoke } from "../bridge/bridge";

export type UsedBy = "button" | "shortcut" | "menu";

export interface UsedDetails {
  option?: string;
  value?: number | string;
  device?: string;
}

let lastScreen: string | null = null;

export function enterScreen(screen: string): void {
  lastScreen = screen;
  void invoke("usage_screen", { screen }).catch(() => undefined);
}

// Properties left undefined are left out of the event.
export function recordUsage(name: string, props: Record<string, unknown>): void {
  const defined = Object.fromEntries(Object.entries(props).filter(([, value]) => value !== undefined));
  try {
    void invoke("usage_event", { name, props: defined, screen: lastScreen }).catch(() => undefined);
  } catch {
    // usage never fails a control
  }
}

export function recordControlUse(control: string, by: UsedBy, details: UsedDetails = {}): void {
  recordUsage("used", { control, by, option: details.option, value: details.value, device: details.device });
}

export function recordOption(control: string, by: UsedBy, option: string): void {
  recordControlUse(control, by, { option });
}

export function recordValue(control: string, value: number | string, by: UsedBy = "button"): void {
  recordControlUse(control, by, { value });
}

// A device picker reports the default as such and a chosen device by its name.
export function recordDevicePick(control: string, device: string | null): void {
  recordControlUse(control, "button", device === null ? { option: "default" } : { option: "chosen", device });
}

export function recordMenuOption(control: string, option: string): void {
  recordOption(control, "menu", option);
}

export interface ShortcutTarget {
  control: string;
  option?: string;
  // A key that steps a value (tempo, speed): recorded once, with the value reached, on release.
  steps?: boolean;
}

export function recordShortcut(target: ShortcutTarget | null | undefined): void {
  if (!target) return;
  recordControlUse(target.control, "shortcut", target.option === undefined ? {} : { option: target.option });
}

export interface ShortcutValueTracker {
  pressed(key: string, target: ShortcutTarget): void;
  released(key?: string): void;
  follow(): () => void;
}

export function shortcutValueTracker(getValue: () => number | undefined): ShortcutValueTracker {
  let pending: { key: string; control: string; from: number | undefined } | null = null;
  const tracker: ShortcutValueTracker = {
    pressed(key, target) {
      if (!target.steps) {
        recordShortcut(target);
        return;
      }
      // A second stepping key keeps the value from before the first.
      pending = { key, control: target.control, from: pending ? pending.from : getValue() };
    },
    released(key) {
      if (!pending || (key !== undefined && key !== pending.key)) return;
      const { control, from } = pending;
      pending = null;
      const now = getValue();
      if (now !== undefined && now !== from) recordValue(control, now, "shortcut");
    },
    follow() {
      const onKeyUp = (event: KeyboardEvent) => tracker.released(event.key);
      const onBlur = () => tracker.released();
      window.addEventListener("keyup", onKeyUp);
      window.addEventListener("blur", onBlur);
      return () => {
        window.removeEventListener("keyup", onKeyUp);
        window.removeEventListener("blur", onBlur);
      };
    },
  };
  return tracker;
}

export const idOption = (record: { id: string }): string => record.id;
export const keyOption = (key: { tonic: string; mode: string }): string => `${key.tonic}-${key.mode}`;
export const onOff = (flag: boolean): "on" | "off" => (flag ? "on" : "off");

export interface PackRef {
  id: string;
  version: number;
  place?: number;
}

export function packRef(pack: { id: string; version: number; place?: number } | null): PackRef | undefined {
  return pack === null ? undefined : { id: pack.id, version: pack.version, place: pack.place };
}

export function packProps(pack: PackRef | undefined) {
  return { pack: pack?.id, pack_version: pack?.version, pack_place: pack?.place };
}

// The back end trims what it keeps; a blank text is not sent at all.
export function songProps(song: { artist?: string; title?: string } | undefined) {
  const text = (value: string | undefined) => (value === undefined || value.trim() === "" ? undefined : value);
  return { artist: text(song?.artist), title: text(song?.title) };
}

export function retuneProps(shift: number | null) {
  return shift === null ? { retuned: false } : { retuned: true, shift };
}

// A pack of the user's own is never named.
export function soundPackRef(packId: string | undefined, shipped: readonly string[]): string | undefined {
  if (packId === undefined) return undefined;
  return shipped.includes(packId) ? packId : "own";
}

export function soundPackOf(sound: string, packId: string | undefined, shipped: readonly string[]) {
  return sound === "click" ? undefined : soundPackRef(packId, shipped);
}

const rounded = (n: number | undefined) => (n === undefined ? undefined : Math.round(n));

export interface PlayedDetails {
  countIn?: boolean;
  bpm?: number;
  pack?: PackRef;
  song?: { artist?: string; title?: string };
  soundPack?: string;
  [other: string]: unknown;
}

export function recordPlayed(details: PlayedDetails, seconds: number): void {
  const { countIn, bpm, pack, song, soundPack, ...rest } = details;
  recordUsage("played", {
    ...rest,
    seconds,
    bpm: rounded(bpm),
    count_in: countIn,
    ...packProps(pack),
    ...songProps(song),
    sound_pack: soundPack,
  });
}

export function recordRated(rating: string, details: { seconds?: number; pack?: PackRef; [other: string]: unknown }): void {
  const { seconds, pack, ...rest } = details;
  recordUsage("rated", { rating, ...rest, seconds: rounded(seconds), ...packProps(pack) });
}

export function recordRoutine(result: string, steps: number, done: number, seconds: number): void {
  recordUsage("routine", { result, steps, done, seconds: Math.round(seconds) });
}

export function recordAdded(details: { pack: { id: string; version: number }; [other: string]: unknown }): void {
  const { pack, ...rest } = details;
  recordUsage("added", { ...rest, pack: pack.id, pack_version: pack.version });
}

export function recordImported(details: {
  format: string;
  result: string;
  from: string;
  as: string;
  folderFiles?: number;
  song?: { artist?: string; title?: string };
}): void {
  const { format, result, from, as, folderFiles, song } = details;
  recordUsage("imported", {
    format,
    result,
    from,
    as,
    folder: folderFiles !== undefined,
    folder_files: folderFiles,
    ...songProps(song),
  });
}

export function usageAttrs(control: string, option?: string): Record<string, string> {
  return option === undefined ? { "data-usage": control } : { "data-usage": control, "data-usage-option": option };
}

export const noUsage = { "data-usage-none": "" } as const;
export const noUsageSelf = { "data-usage-none": "self" } as const;

let skipNext = false;

// A control that records its own click asks the capture to leave the next one alone.
export function skipNextClick(): void {
  skipNext = true;
}

function isDisabled(element: Element): boolean {
  return (element as HTMLButtonElement).disabled === true || element.getAttribute("aria-disabled") === "true";
}

// The control a click on this element uses: the nearest marked element, unless it is marked as
// not recorded, names no control or is disabled.
export function usageTargetOf(element: Element | null): { control: string; option?: string } | null {
  const marked = element?.closest("[data-usage], [data-usage-none]");
  if (!marked) return null;
  const control = marked.getAttribute("data-usage");
  if (!control || marked.hasAttribute("data-usage-none") || isDisabled(marked)) return null;
  const option = marked.getAttribute("data-usage-option");
  return option === null ? { control } : { control, option };
}

export function startUsageCapture(doc: Document = document): () => void {
  const onPointerDown = () => {
    skipNext = false;
  };
  const onClick = (event: MouseEvent) => {
    if (skipNext) {
      skipNext = false;
      return;
    }
    const used = usageTargetOf(event.target instanceof Element ? event.target : null);
    if (used) recordControlUse(used.control, "button", used.option === undefined ? {} : { option: used.option });
  };
  doc.addEventListener("pointerdown", onPointerDown, true);
  doc.addEventListener("click", onClick, true);
  return () => {
    doc.removeEventListener("pointerdown", onPointerDown, true);
    doc.removeEventListener("click", onClick, true);
  };
}
