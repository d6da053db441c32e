// "Pick a Chord": the picker body in a dialog, opened to add a chord or to replace one.
import { useRef, useState } from "react";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../kit/dialog";
import {
  canonicalEntry,
  chordEntryById,
  isCatalogueFormula,
  keepSpellingId,
  tierOf,
  type ChordEntry,
  type ChordTier,
} from "../../theory/chordCatalogue";
import { defaultTuning } from "../../theory/tunings";
import type { VoicingTuning } from "../../theory/voicings";
import { chordTileId } from "../chordDiagram";
import { ChordPickerBody } from "./ChordPickerBody";

export interface PickChordDialogProps {
  /** The id of the chord being replaced, or none when adding. */
  replacing?: string | null;
  onPick: (chordId: string) => void;
  onClose: () => void;
  tuning?: VoicingTuning;
}

/** Where the dialog opens for the chord it replaces: that chord's level, or its name searched for. */
export function pickerStart(replaced: ChordEntry | undefined): { tier: ChordTier; query: string } {
  if (!replaced) return { tier: "beginner", query: "" };
  if (!isCatalogueFormula(replaced.kind.formula)) return { tier: "beginner", query: replaced.name };
  return { tier: tierOf(replaced), query: "" };
}

export function PickChordDialog({ replacing = null, onPick, onClose, tuning = defaultTuning }: PickChordDialogProps) {
  const replaced = replacing === null ? undefined : chordEntryById(replacing);
  const [start] = useState(() => pickerStart(replaced));
  const [tier, setTier] = useState<ChordTier>(start.tier);
  const [query, setQuery] = useState(start.query);
  const search = useRef<HTMLInputElement>(null);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent initialFocus={search} className="flex h-[min(780px,calc(100vh-4rem))] flex-col wide:max-w-[720px]">
        <DialogHeader>
          <DialogTitle>Pick a Chord</DialogTitle>
          <DialogDescription className="sr-only">Click a chord to pick it.</DialogDescription>
        </DialogHeader>
        <ChordPickerBody
          className="flex-1"
          tier={tier}
          onTier={setTier}
          root="all"
          query={query}
          onQuery={setQuery}
          allowBass={false}
          current={replaced ? chordTileId(canonicalEntry(replaced).id) : null}
          onPick={(id) => {
            const picked = chordEntryById(id);
            if (picked) onPick(keepSpellingId(picked, replaced));
          }}
          navigation="pills"
          tuning={tuning}
          searchRef={search}
        />
      </DialogContent>
    </Dialog>
  );
}
