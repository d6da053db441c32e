// Scrolls a container just enough to show one of its children whole.
interface Box {
  top: number;
  bottom: number;
  height: number;
}

export function scrollAmount(container: Box, child: Box): number {
  if (child.top < container.top || child.height > container.height) return child.top - container.top;
  if (child.bottom > container.bottom) return child.bottom - container.bottom;
  return 0;
}

export function scrollIntoViewWithin(container: HTMLElement, child: HTMLElement): void {
  const amount = scrollAmount(container.getBoundingClientRect(), child.getBoundingClientRect());
  if (amount !== 0) container.scrollTop += amount;
}
