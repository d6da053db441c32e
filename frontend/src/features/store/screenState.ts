// What outlives one render of the store screen: whether it is shown, its live region's text, the
// packs that landed during this visit, and the add buttons pressed from the keyboard.
import { createStore } from "../../services/store";

export const screenShown = createStore(false);
export const liveText = createStore("");
export const landed = createStore<ReadonlySet<string>>(new Set());

export function announce(text: string): void {
  if (screenShown.get()) liveText.set(text);
}

export function leaveScreen(): void {
  screenShown.set(false);
  liveText.set("");
  landed.set(new Set());
}
