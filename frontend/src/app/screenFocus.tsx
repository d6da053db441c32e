// A screen chosen in the sidebar takes the focus once it is on screen, so that its keys work and
// the next Tab reaches its first control rather than the next sidebar link.
import { useEffect, useSyncExternalStore } from "react";
import { focusScreen } from "../kit/focus-return";
import type { Destination } from "../services/navigation";

let wanted: { destination: Destination; n: number } | null = null;
let count = 0;
const listeners = new Set<() => void>();

export function screenChosen(destination: Destination): void {
  count += 1;
  wanted = { destination, n: count };
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Rendered after the screen, inside its Suspense: its effect runs once the screen is in place. */
export function ScreenFocus({ destination }: { destination: Destination }) {
  const request = useSyncExternalStore(subscribe, () => wanted);
  useEffect(() => {
    if (!request || request.destination !== destination || wanted !== request) return;
    wanted = null;
    focusScreen();
  }, [request, destination]);
  return null;
}
