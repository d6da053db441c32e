// A screen's keys listen on the window, so they also hear keys pressed on controls outside the
// screen: the sidebar's links and buttons, and dialogs and menus in their own layer. There Enter
// and Space belong to the focused control, as everywhere else.
export function keyOutsideScreen(event: Pick<KeyboardEvent, "target">): boolean {
  const target = event.target;
  if (!(target instanceof Element) || target === document.body || target === document.documentElement) return false;
  return target.closest("main") === null;
}

/** Enter or Space pressed on a control outside the screen: the screen leaves it alone. */
export function pressOutsideScreen(event: Pick<KeyboardEvent, "key" | "target">): boolean {
  return (event.key === "Enter" || event.key === " ") && keyOutsideScreen(event);
}
