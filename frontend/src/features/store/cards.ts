// The state a pack card shows around its add button, and its texts.
import type { MarketCard } from "./api";

export type CardState =
  | { kind: "adding"; have: number; of: number }
  | { kind: "inLibrary" }
  | { kind: "needsNewer" }
  | { kind: "failed"; have: number; of: number }
  | { kind: "partly"; have: number; of: number }
  | { kind: "add" };

// A running add carries the items the library held when it started.
export type LastAdd = { running: true; had: number } | "failed" | "done" | undefined;

export function cardState(card: MarketCard, items: number, last: LastAdd): CardState {
  const of = card.summary.exercises.length;
  if (typeof last === "object") return { kind: "adding", have: last.had, of };
  if (of > 0 && items >= of) return { kind: "inLibrary" };
  if (card.needsNewer) return { kind: "needsNewer" };
  if (last === "failed") return { kind: "failed", have: items, of };
  if (items > 0) return { kind: "partly", have: items, of };
  return { kind: "add" };
}

export const priceText = (card: MarketCard) => (card.needsNewer ? "Needs a newer Quavelin" : "Free");
export const countText = (have: number, of: number) => `${have} of ${of} in Library`;
export const exerciseCount = (card: MarketCard) => {
  const n = card.summary.exercises.length;
  return `${n} ${n === 1 ? "exercise" : "exercises"}`;
};

export interface AddButtonText {
  line?: string;
  label: string;
  followUp: boolean;
}

// The big add button of the carousel ("hero") and the pack page; none for a pack in the library
// or one that needs a newer version.
export function addButtonText(state: CardState, card: MarketCard, place: "hero" | "page"): AddButtonText | null {
  const plain = place === "hero" ? `Add to Library · ${priceText(card)}` : "Add to Library";
  switch (state.kind) {
    case "add":
      return { label: plain, followUp: false };
    case "adding":
    case "partly":
      return state.have > 0
        ? { line: countText(state.have, state.of), label: `Add ${state.of - state.have} Missing`, followUp: true }
        : { label: plain, followUp: false };
    case "failed":
      return { line: `Couldn’t add “${card.title}”. Try again.`, label: "Add to Library", followUp: state.have > 0 };
    case "inLibrary":
    case "needsNewer":
      return null;
  }
}
