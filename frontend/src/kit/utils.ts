import { useCallback, useState, type RefObject } from "react";

// Rows show their full name in a tooltip only when the name is cut.
export function isTruncated(element: RefObject<HTMLElement | null>): [boolean, () => void] {
  const [truncated, setTruncated] = useState(false);
  const measure = useCallback(() => {
    const node = element.current;
    if (node) setTruncated(node.scrollWidth > node.clientWidth);
  }, [element]);
  return [truncated, measure];
}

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
