// "My Progressions": the saved list, saving the timeline as a new progression or over the one it
// holds, renaming and deleting, and opening a progression in the chords timeline.
import { queryOptions } from "@tanstack/react-query";
import { libraryMutation, queryClient, refreshCollection, runMutation } from "../../bridge/query";
import type { Id, Progression } from "../../bridge/records";
import { libraryApi } from "../../services/library/libraryApi";
import { createStore } from "../../services/store";
import { progressionSequence, type CatalogueProgression, type Key } from "../../theory/progressions";
import { chordsForUpdate, cleanProgressionName, readTimeline } from "./model";
import { timelineChange, timelineStore, type TimelineKind } from "./store";

export const progressionsKey = ["library", "progressions"] as const;
export const progressionsQuery = queryOptions({ queryKey: progressionsKey, queryFn: () => libraryApi.progressions() });

export function savedProgressions(): readonly Progression[] {
  return queryClient.getQueryData(progressionsKey) ?? [];
}

/** The notice "Saved as progression" with the name, for a few seconds. */
export const justSavedProgression = createStore<{ id: Id; name: string; at: number } | null>(null);

export function saveTimeline(kind: TimelineKind, name: string): Promise<Progression> {
  return runMutation(
    libraryMutation("progressions", "create", async (typed: string) => {
      const { blocks, bars } = timelineStore(kind).get();
      const created = await libraryApi.createProgression(cleanProgressionName(typed), [...blocks], bars);
      await refreshCollection("progressions");
      timelineChange(kind, { type: "hold", held: created.id });
      justSavedProgression.set({ id: created.id, name: created.name, at: Date.now() });
      return created;
    }),
    name,
  );
}

export function updateSaved(kind: TimelineKind, id: Id, name: string): Promise<void> {
  return runMutation(
    libraryMutation("progressions", "update", async (typed: string) => {
      const { blocks, bars } = timelineStore(kind).get();
      const saved = savedProgressions().find((p) => p.id === id);
      const clean = cleanProgressionName(typed);
      await libraryApi.updateProgression(id, clean, chordsForUpdate(blocks, bars, saved?.chords), bars);
      await refreshCollection("progressions");
      justSavedProgression.set({ id, name: clean, at: Date.now() });
    }),
    name,
  );
}

export function renameProgression(id: Id, name: string): Promise<void> {
  return runMutation(
    libraryMutation("progressions", "rename", async (typed: string) => {
      await libraryApi.renameProgression(id, cleanProgressionName(typed));
      await refreshCollection("progressions");
    }),
    name,
  );
}

export function deleteProgression(id: Id): Promise<void> {
  return runMutation(
    libraryMutation("progressions", "delete", async (which: Id) => {
      await libraryApi.deleteProgression(which);
      await refreshCollection("progressions");
    }),
    id,
  );
}

export type OpenedProgression = { saved: Progression } | { builtIn: CatalogueProgression; key: Key };

/**
 * Opens a progression in the chords timeline: a saved one with its readable blocks, holding it; a
 * built-in one in the key given, holding none. The caller then shows the chords view.
 */
export function openProgressionInEditor(progression: OpenedProgression): void {
  if ("saved" in progression) {
    const p = progression.saved;
    const read = readTimeline({ blocks: p.chords, bars: p.bars, held: p.id });
    timelineChange("chords", { type: "open", blocks: read.blocks, held: p.id, bars: read.bars });
    return;
  }
  const sequence = progressionSequence(progression.builtIn, progression.key);
  const blocks = sequence.spans.map((s) => ({ chord: s.chord.id, bass: null, start: s.start, length: s.length }));
  timelineChange("chords", { type: "open", blocks, held: null, bars: progression.builtIn.bars.length });
}
