// The user's saved progressions as the Progressions view lists them, and what a selection stands
// for: a saved progression or a built-in one in its key.
import { queryOptions } from "@tanstack/react-query";
import type { Progression } from "../../bridge/records";
import { libraryApi } from "../../services/library/libraryApi";
import {
  keyName,
  progressionById,
  progressionHeading,
  progressionSequence,
  sequenceFromBlocks,
  type CatalogueProgression,
  type Key,
  type ProgressionSequence,
} from "../../theory/progressions";
import { firstProgression, keyFor, type ChordsScreenState } from "./screenState";
import type { OpenedProgression } from "../../widgets/timeline";

export const progressionsKey = ["library", "progressions"] as const;
export const progressionsQuery = queryOptions({ queryKey: progressionsKey, queryFn: () => libraryApi.progressions() });

export type Selected =
  | { own: true; progression: Progression; sequence: ProgressionSequence }
  | { own: false; progression: CatalogueProgression; key: Key; sequence: ProgressionSequence };

/** The selection of the state: a saved progression by id, else a built-in one, else the first built-in. */
export function selectedProgression(
  state: Pick<ChordsScreenState, "progression" | "keys">,
  saved: readonly Progression[] | undefined,
): Selected {
  const own = saved?.find((p) => p.id === state.progression);
  if (own) return { own: true, progression: own, sequence: sequenceFromBlocks(own.chords, own.bars) };
  const builtIn = progressionById(state.progression) ?? progressionById(firstProgression)!;
  const key = keyFor(state, builtIn);
  return { own: false, progression: builtIn, key, sequence: progressionSequence(builtIn, key) };
}

/** A stored id that names neither a built-in nor, once the list is known, a saved progression. */
export function progressionGone(id: string, saved: readonly Progression[] | undefined): boolean {
  if (progressionById(id)) return false;
  return saved !== undefined && !saved.some((p) => p.id === id);
}

export function selectedName(selected: Selected): string {
  return selected.progression.name;
}

/** The exercise's naming: a saved progression's name, a built-in one's name and heading in its key. */
export function exerciseNaming(selected: Selected): { name: string; heading: string } {
  if (selected.own) return { name: selected.progression.name, heading: selected.progression.name };
  return {
    name: `${selected.progression.name} in ${keyName(selected.key)}`,
    heading: progressionHeading(selected.progression, selected.key),
  };
}

/** What "Open in Editor" opens on the chords timeline: the saved progression, or the built-in one in its key. */
export function openedOf(selected: Selected): OpenedProgression {
  return selected.own ? { saved: selected.progression } : { builtIn: selected.progression, key: selected.key };
}

export function barCountText(n: number): string {
  return `${n} ${n === 1 ? "bar" : "bars"}`;
}
