// Stand-in chord picker: the chords of a level as plain buttons, until the real picker arrives.
/* eslint-disable @typescript-eslint/no-unused-vars -- the stand-in keeps the real signatures */
import { createElement, type ReactNode, type RefObject } from "react";
import { entriesUpTo, type ChordEntry, type ChordTier, type Voicing } from "../../../theory/chordCatalogue";
import type { Tuning } from "../../../theory/tunings";
import { auditionNotes, soundingTuning, strumAudition } from "../../playback";

export interface TileChord {
  chord: string;
  bass: number | null;
  name: string;
}

export interface ChordPickerBodyProps {
  tier: ChordTier;
  onTier: (tier: ChordTier) => void;
  root: string;
  onRoot: (root: string) => void;
  query: string;
  onQuery: (query: string) => void;
  allowBass: boolean;
  current: string | null;
  onPick: (chordId: string, bass: number | null) => void;
  onTilePress?: (event: PointerEvent | React.PointerEvent, tile: TileChord) => void;
  leading?: ReactNode;
  beforeRoots?: ReactNode;
  navigation: "pills" | "side";
  tuning: Tuning;
  searchRef?: RefObject<HTMLInputElement | null>;
}

export function ChordPickerBody(props: ChordPickerBodyProps) {
  const list: ChordEntry[] = entriesUpTo(props.tier).filter(
    (e) => (props.root === "all" || e.root === props.root) && e.name.toLowerCase().includes(props.query.trim().toLowerCase()),
  );
  return createElement(
    "div",
    { className: "flex min-h-0 flex-1 flex-col gap-2" },
    createElement("div", { className: "flex flex-wrap items-center gap-2" }, props.leading, props.beforeRoots),
    createElement("input", {
      "aria-label": "Search chords",
      placeholder: "Search chords",
      value: props.query,
      ref: props.searchRef,
      onChange: (e: React.ChangeEvent<HTMLInputElement>) => props.onQuery(e.target.value),
    }),
    createElement(
      "div",
      { className: "flex min-h-0 flex-wrap gap-1 overflow-y-auto", "data-chord-grid": "" },
      list.map((e) =>
        createElement(
          "button",
          {
            key: e.id,
            type: "button",
            "aria-current": props.current === e.id ? "true" : undefined,
            onPointerDown: (event: React.PointerEvent) => props.onTilePress?.(event, { chord: e.id, bass: null, name: e.name }),
            onClick: () => props.onPick(e.id, null),
          },
          e.name,
        ),
      ),
    ),
  );
}

export function playChord(voicing: Voicing, _way: "strum" | "arpeggio"): void {
  void auditionNotes(strumAudition(voicing.frets, soundingTuning.get().strings), { ringOut: true });
}

export function gridMove(index: number, sizes: readonly number[], _columns: number, key: string): number | undefined {
  const total = sizes.reduce((a, b) => a + b, 0);
  if (total === 0) return undefined;
  if (index < 0 || index >= total) return 0;
  if (key === "ArrowLeft" || key === "ArrowUp") return Math.max(0, index - 1);
  return Math.min(total - 1, index + 1);
}
