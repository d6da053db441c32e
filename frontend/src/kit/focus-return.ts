// Where the focus goes when its control goes away. Left alone, the browser drops it on the page's
// body, and the next Tab starts again at the top of the sidebar.
import { useEffect, useRef, type RefObject } from "react";
import { handFocusOn } from "./screen-keys";

const tabbable =
  'button:not([disabled]), a[href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex^="-"])';

/** The screen's heading (made focusable from code only), else the screen itself. */
export function screenFocusTarget(): HTMLElement | null {
  const main = document.querySelector("main");
  if (!(main instanceof HTMLElement)) return null;
  const heading = main.querySelector("h1");
  const target = heading instanceof HTMLElement ? heading : main;
  if (!target.hasAttribute("tabindex")) target.tabIndex = -1;
  return target;
}

/** Moves the focus into the screen, where its keys and the next Tab start. */
export function focusScreen(): boolean {
  const target = screenFocusTarget();
  if (!target) return false;
  target.focus({ preventScroll: true });
  return document.activeElement === target;
}

/**
 * Escape in a field that lets go of the focus (an empty search, a number field): to the dialog
 * around it, which stays open, else to the screen.
 */
export function leaveField(field: HTMLElement): void {
  const dialog = field.closest("[role=dialog], [role=alertdialog]");
  if (dialog instanceof HTMLElement && dialog.hasAttribute("tabindex")) {
    dialog.focus({ preventScroll: true });
    if (document.activeElement === dialog) return;
  }
  if (!focusScreen()) field.blur();
}

function firstTabbable(within: HTMLElement): HTMLElement | null {
  const marked = within.querySelector("[data-focus-replacement]");
  if (marked instanceof HTMLElement) return marked;
  for (const element of within.querySelectorAll(tabbable)) {
    if (element instanceof HTMLElement && !element.closest("[hidden], [inert]")) return element;
  }
  return null;
}

function lost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

interface Area {
  element: () => HTMLElement | null;
  replacement?: () => HTMLElement | null | undefined;
}

// One watch for the whole page: the element that had the focus last and the area it was in.
const areas = new Set<Area>();
let rescueAnywhere = false;
let focused: { element: Element; area: Area | null } | null = null;
let observer: MutationObserver | null = null;

function areaOf(target: Element): Area | null {
  let found: { area: Area; element: HTMLElement } | null = null;
  for (const area of areas) {
    const element = area.element();
    if (!element?.contains(target)) continue;
    // the innermost area wins
    if (!found || found.element.contains(element)) found = { area, element };
  }
  return found?.area ?? null;
}

function onFocusIn(event: FocusEvent): void {
  focused = event.target instanceof Element ? { element: event.target, area: areaOf(event.target) } : null;
}

// A control still in the page that can no longer hold the focus: disabled by its own press (a
// stepper at its limit, Stop once stopped) or hidden.
function unusable(element: Element): boolean {
  return (element as HTMLButtonElement).disabled === true || element.closest("[hidden], [inert]") !== null;
}

// The control nearest to one that went unusable: in the smallest box around it that holds another,
// the next one after it, else the last one before it.
function neighbour(element: Element, within: Element | null): HTMLElement | null {
  for (let box = element.parentElement; box && box !== document.body; box = box.parentElement) {
    const others = [...box.querySelectorAll(tabbable)].filter(
      (other): other is HTMLElement => other instanceof HTMLElement && other !== element && !other.closest("[hidden], [inert]"),
    );
    const after = others.find((other) => element.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING);
    const found = after ?? others.at(-1);
    if (found) return found;
    if (box === within) break;
  }
  return null;
}

function check(): void {
  if (!focused) return;
  if (focused.element.isConnected) {
    const { element, area } = focused;
    const active = document.activeElement;
    if (!unusable(element) || !(lost() || active === element)) return;
    focused = null;
    if (!area && !rescueAnywhere) return;
    const next = neighbour(element, area?.element() ?? document.querySelector("main"));
    if (next) handFocusOn(element, next);
    if (lost() || document.activeElement === element) focusScreen();
    return;
  }
  if (!lost()) return;
  const { element, area } = focused;
  focused = null;
  if (!area && !rescueAnywhere) return;
  const within = area?.element();
  const to = area?.replacement?.() ?? (within?.isConnected ? firstTabbable(within) : null);
  if (to) handFocusOn(element, to);
  if (lost()) focusScreen();
}

function watch(): void {
  if (observer || typeof document === "undefined") return;
  document.addEventListener("focusin", onFocusIn, true);
  observer = new MutationObserver(check);
  observer.observe(document.body, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ["disabled", "hidden", "inert"],
  });
}

/**
 * While the focus is inside the area, a focused control that is removed (a button replaced by its
 * result, a field closed by Escape or Enter) hands the focus on: to `replacement()` when that gives
 * an element, else to the first control in the area (one marked data-focus-replacement first), else
 * into the screen. One that is disabled or hidden in place hands it to the control nearest it.
 */
export function keepFocusIn(element: () => HTMLElement | null, replacement?: () => HTMLElement | null | undefined): () => void {
  watch();
  const area: Area = { element, replacement };
  areas.add(area);
  const active = document.activeElement;
  if (active && focused === null) focused = { element: active, area: areaOf(active) };
  return () => {
    areas.delete(area);
    if (focused?.area === area) focused = { ...focused, area: null };
  };
}

/** `keepFocusIn` for the element the ref holds (which may change), with its replacement. */
export function useKeepFocus(area: RefObject<HTMLElement | null>, replacement?: () => HTMLElement | null | undefined): void {
  const latest = useRef(replacement);
  useEffect(() => {
    latest.current = replacement;
  });
  useEffect(
    () =>
      keepFocusIn(
        () => area.current,
        () => latest.current?.(),
      ),
    [area],
  );
}

/** As a ref on an area that outlives the controls it swaps: `keepFocusIn` with its first control. */
export function keepsFocus(element: HTMLElement | null): (() => void) | undefined {
  return element ? keepFocusIn(() => element) : undefined;
}

/** Focus dropped anywhere else (a dialog closed after its opener went) goes into the screen. */
export function rescueLostFocus(): void {
  watch();
  rescueAnywhere = true;
}
