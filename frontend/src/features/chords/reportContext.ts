// What a problem report takes from the Chords screen: the progression chosen in the Progressions
// view, else the chord timeline when it holds chords.
import { queryClient } from "../../bridge/query";
import type { Progression } from "../../bridge/records";
import { readStored } from "../../services/store";
import { progressionById } from "../../theory/progressions";
import { chordsScreen, firstProgression, type ChordsScreenState } from "./screenState";
import { progressionsKey } from "./savedProgressions";

export interface ChordsReportContext {
  name: string;
  settings: unknown;
}

export const chordTimelineKey = "quavelin.chordTimeline";

interface StoredTimeline {
  blocks: unknown[];
  bars: unknown;
  held: unknown;
}

// The timeline writes what it holds after every change, so the stored copy is the current one.
function storedTimeline(): StoredTimeline | null {
  try {
    const value = JSON.parse(readStored(chordTimelineKey) ?? "null") as unknown;
    if (!value || typeof value !== "object" || Array.isArray(value)) return null;
    const { blocks, bars, held } = value as Record<string, unknown>;
    return Array.isArray(blocks) ? { blocks, bars, held: held ?? null } : null;
  } catch {
    return null;
  }
}

export function reportContextOf(
  state: Pick<ChordsScreenState, "view" | "progression" | "keys">,
  saved: readonly Progression[] | undefined,
  timeline: StoredTimeline | null,
): ChordsReportContext | null {
  if (state.view === "progressions") {
    const own = saved?.find((p) => p.id === state.progression);
    if (own) return { name: own.name, settings: { own: true, progression: own, key: null } };
    const builtIn = progressionById(state.progression) ?? progressionById(firstProgression)!;
    return {
      name: builtIn.name,
      settings: { own: false, progression: builtIn.id, key: state.keys[builtIn.id] ?? null },
    };
  }
  if (!timeline || timeline.blocks.length === 0) return null;
  const held = typeof timeline.held === "string" ? timeline.held : null;
  const name = (held !== null ? saved?.find((p) => p.id === held)?.name : undefined) ?? "Chords";
  return { name, settings: { blocks: timeline.blocks, bars: timeline.bars, held } };
}

export function chordsReportContext(): ChordsReportContext | null {
  const saved = queryClient.getQueryData<Progression[]>(progressionsKey);
  return reportContextOf(chordsScreen.get(), Array.isArray(saved) ? saved : undefined, storedTimeline());
}
