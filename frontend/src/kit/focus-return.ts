// Where the focus goes when its control goes away. Left alone, the browser drops it on the page's
// body, and the next Tab starts again at the top of the sidebar.
import { useEffect, useRef, type RefObject } from "react";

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

/**
 * While the focus is inside `area`, a focused control that is removed (a button replaced by its
 * result, a field closed by Escape) hands the focus on: to `replacement()` when that gives an
 * element, else to the first control in `area` (one marked data-focus-replacement first), else into
 * the screen. Focus that the user moved away on purpose is left where it went.
 */
export function keepFocusIn(area: HTMLElement, replacement?: () => HTMLElement | null | undefined): () => void {
  let focused: Element | null = null;
  const onIn = (event: FocusEvent) => {
    focused = event.target instanceof Element ? event.target : null;
  };
  const onOut = (event: FocusEvent) => {
    const left = event.target;
    // removal may or may not blur first; a control still in place lost the focus on purpose
    queueMicrotask(() => {
      if (left instanceof Element && left.isConnected && focused === left) focused = null;
    });
  };
  const check = () => {
    if (!focused || focused.isConnected || !lost()) return;
    focused = null;
    const to = replacement?.() ?? (area.isConnected ? firstTabbable(area) : null);
    if (to) to.focus({ preventScroll: true });
    if (!to || lost()) focusScreen();
  };
  const observer = new MutationObserver(check);
  observer.observe(area, { childList: true, subtree: true });
  area.addEventListener("focusin", onIn);
  area.addEventListener("focusout", onOut);
  return () => {
    observer.disconnect();
    area.removeEventListener("focusin", onIn);
    area.removeEventListener("focusout", onOut);
  };
}

/** `keepFocusIn` for the element `area` holds while it is mounted. */
export function useKeepFocus(area: RefObject<HTMLElement | null>, replacement?: () => HTMLElement | null | undefined): void {
  const latest = useRef(replacement);
  useEffect(() => {
    latest.current = replacement;
  });
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    return keepFocusIn(element, () => latest.current?.());
  }, [area]);
}

/** Escape in an empty search field: the field lets go of the focus, to the screen. */
export function leaveField(field: HTMLElement): void {
  if (!focusScreen()) field.blur();
}
