// The one rule for a screen's keys. A screen listens on the window, so it hears every key pressed
// anywhere; it acts on a key only when nothing nearer has a use for it:
// - an open dialog, menu or list box keeps every key (a dialog marked data-keeps-screen-keys lets
//   them through);
// - a text field keeps every key, and a key another handler already took (defaultPrevented) is left
//   alone;
// - a control that the keyboard brought the focus to (Tab, the arrows, a script after a key) keeps
//   Enter, Space and the arrows, so that a button does what it says and a switch moves. After a
//   pointer press on a control in the screen, as :focus-visible has it, those keys go to the screen
//   again: a click on Count-in and then Space plays. Outside the screen (the sidebar) a control
//   always keeps Enter and Space;
// - a slider or a number spinner keeps its arrows (and Home, End, Page Up, Page Down) however it
//   got the focus; a number spinner never keeps Space, which it has no use for.
// Modifier keys are each screen's own business.

export type FocusKind = "text" | "slider" | "other";

const textInputTypes = new Set(["text", "number", "search", "email", "password", "url", "tel"]);

export function focusKind(event: Pick<KeyboardEvent, "target">): FocusKind {
  const target = event.target;
  if (!(target instanceof HTMLElement)) return "other";
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return "text";
  if (target instanceof HTMLInputElement) {
    const type = (target.getAttribute("type") ?? "").toLowerCase();
    if (type === "range") return "slider";
    if (type === "" || textInputTypes.has(type)) return "text";
  }
  // a slider out of the Tab order (the tempo dial) is a surface for the pointer: its keys are the screen's
  if (target.getAttribute("role") === "slider" && target.tabIndex >= 0) return "slider";
  return "other";
}

const overlayRoles = "[role=dialog], [role=alertdialog], [role=menu], [role=listbox]";

// An overlay on its way out (closed) or inside a hidden element no longer takes the keys.
function shown(element: Element): boolean {
  return element.closest("[hidden], [data-closed]") === null;
}

/** A dialog, menu or list box is open over the screen. */
export function overlayOpen(): boolean {
  for (const overlay of document.querySelectorAll(overlayRoles)) {
    if (!shown(overlay)) continue;
    if (overlay.getAttribute("role") === "dialog" && overlay.hasAttribute("data-keeps-screen-keys")) continue;
    return true;
  }
  return false;
}

// A screen's keys listen on the window, so they also hear keys pressed on controls outside the
// screen: the sidebar's links and buttons, and dialogs and menus in their own layer.
export function keyOutsideScreen(event: Pick<KeyboardEvent, "target">): boolean {
  const target = event.target;
  if (!(target instanceof Element) || target === document.body || target === document.documentElement) return false;
  return target.closest("main") === null;
}

/** Enter or Space pressed on a control outside the screen: the screen leaves it alone. */
export function pressOutsideScreen(event: Pick<KeyboardEvent, "key" | "target">): boolean {
  return (event.key === "Enter" || event.key === " ") && keyOutsideScreen(event);
}

// How the focus arrived: a pointer press just before the element took the focus, or anything else
// (keys, or a script after a key). Watched from the start, on the way down, before any handler.
let lastInput: "pointer" | "keyboard" = "keyboard";
let pointerFocused: Element | null = null;
let watching = false;

export function watchFocusOrigin(): void {
  if (watching || typeof document === "undefined") return;
  watching = true;
  const pointer = (event: Event) => {
    lastInput = "pointer";
    // a press on the control that already has the focus takes no new focus: it is pointer-held now
    const active = document.activeElement;
    if (active && active !== document.body && event.target instanceof Node && active.contains(event.target))
      pointerFocused = active;
  };
  document.addEventListener("pointerdown", pointer, true);
  document.addEventListener("mousedown", pointer, true);
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Shift" && event.key !== "Control" && event.key !== "Alt" && event.key !== "Meta") lastInput = "keyboard";
    },
    true,
  );
  document.addEventListener(
    "focusin",
    (event) => {
      pointerFocused = lastInput === "pointer" && event.target instanceof Element ? event.target : null;
    },
    true,
  );
}
watchFocusOrigin();

/**
 * Hands the focus on from a control that can no longer hold it (disabled by its own press, removed)
 * to another. The user did not move the focus, so it keeps the way it came: a Count-in clicked with
 * the mouse and disabled by Play leaves Space with the screen on the control that takes its place.
 */
export function handFocusOn(from: Element, to: HTMLElement): void {
  const byPointer = pointerFocused === from;
  to.focus({ preventScroll: true });
  if (byPointer && document.activeElement === to) pointerFocused = to;
}

/** The element has the focus from a pointer press on it, not from the keyboard. */
export function focusedByPointer(element: Element): boolean {
  return pointerFocused === element && document.activeElement === element;
}

const controlKeys = new Set([" ", "Enter", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);
const valueKeys = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);

const controls = [
  "button",
  "a[href]",
  "input",
  "select",
  "textarea",
  "summary",
  '[tabindex]:not([tabindex^="-"])',
  ...[
    "button",
    "link",
    "checkbox",
    "radio",
    "switch",
    "tab",
    "menuitem",
    "menuitemradio",
    "menuitemcheckbox",
    "option",
    "combobox",
    "slider",
    "spinbutton",
    "treeitem",
    "gridcell",
  ].map((role) => `[role=${role}]`),
].join(", ");

/** Where Enter, Space and the arrows go to the screen though a control has the focus (the score). */
export const passesScreenKeys = { "data-passes-screen-keys": "" } as const;

// The focused element does something of its own with the key.
function controlKeepsKey(event: Pick<KeyboardEvent, "key" | "target">): boolean {
  const target = event.target;
  if (!(target instanceof Element) || target === document.body || target === document.documentElement) return false;
  const role = target.getAttribute("role");
  if (valueKeys.has(event.key) && (focusKind(event) === "slider" || role === "spinbutton")) return true;
  // a number spinner has no use for Space, so it stays the screen's however the spinner got the focus
  if (event.key === " " && role === "spinbutton") return false;
  if (target.closest("[data-passes-screen-keys]") !== null) return false;
  if (!controlKeys.has(event.key) || !target.matches(controls)) return false;
  // the sidebar's and the dialogs' controls are never the screen's, however they got the focus
  if (pressOutsideScreen(event)) return true;
  return !focusedByPointer(target);
}

/** The screen may act on this key (and prevent its default); when false it must do neither. */
export function screenTakesKey(event: Pick<KeyboardEvent, "key" | "target" | "defaultPrevented">): boolean {
  if (event.defaultPrevented || overlayOpen()) return false;
  if (focusKind(event) === "text") return false;
  return !controlKeepsKey(event);
}
