// Usage events of the controls: the click capture records every control marked with data-usage;
// controls with their own records call recordUsed.
import { invoke } from "../bridge/bridge";

export type UsedBy = "button" | "shortcut" | "menu";

export interface UsedDetails {
  option?: string;
  value?: number | string;
  device?: string;
}

let lastScreen: string | null = null;

export function reportScreen(screen: string): void {
  lastScreen = screen;
  void invoke("usage_screen", { screen }).catch(() => undefined);
}

export function recordUsed(control: string, by: UsedBy, details: UsedDetails = {}): void {
  const props: Record<string, unknown> = { control, by };
  if (details.option !== undefined) props.option = details.option;
  if (details.value !== undefined) props.value = details.value;
  if (details.device !== undefined) props.device = details.device;
  try {
    void invoke("usage_event", { name: "used", props, screen: lastScreen }).catch(() => undefined);
  } catch {
    // usage never fails a control
  }
}

export function usageAttributes(control: string, option?: string): Record<string, string> {
  return option === undefined ? { "data-usage": control } : { "data-usage": control, "data-usage-option": option };
}

export const notRecorded = { "data-usage-none": "" } as const;
export const recordsItself = { "data-usage-none": "self" } as const;

let skipNext = false;

// A control that records its own click asks the capture to leave the next one alone.
export function skipNextUsageClick(): void {
  skipNext = true;
}

function isDisabled(element: Element): boolean {
  return (element as HTMLButtonElement).disabled === true || element.getAttribute("aria-disabled") === "true";
}

export function installUsageCapture(doc: Document = document): () => void {
  const onPointerDown = () => {
    skipNext = false;
  };
  const onClick = (event: MouseEvent) => {
    if (skipNext) {
      skipNext = false;
      return;
    }
    const target = event.target instanceof Element ? event.target : null;
    const marked = target?.closest("[data-usage], [data-usage-none]");
    if (!marked) return;
    const control = marked.getAttribute("data-usage");
    if (control === null || marked.hasAttribute("data-usage-none") || isDisabled(marked)) return;
    const option = marked.getAttribute("data-usage-option");
    recordUsed(control, "button", option === null ? {} : { option });
  };
  doc.addEventListener("pointerdown", onPointerDown, true);
  doc.addEventListener("click", onClick, true);
  return () => {
    doc.removeEventListener("pointerdown", onPointerDown, true);
    doc.removeEventListener("click", onClick, true);
  };
}
