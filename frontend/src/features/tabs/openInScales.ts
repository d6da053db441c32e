// A tab's scale link: the Scales screen on that scale, in the tab's own tuning when it is known.
import { navigate } from "../../services/navigation";
import { showScale } from "../../services/scaleLinks";
import { scaleById } from "../../theory/scales";
import { isUserTuningId, matchTuning, standardOf, downtunedBy, type Tuning } from "../../theory/tunings";
import { setReferenceCapo, setReferenceTuning } from "../playback";

/** The tuning these screens take for a tab's guitar: a deep even drop reads as its standard tuning. */
export function screenTuningOf(guitar: { strings: readonly number[]; capo: number }, own: readonly Tuning[]) {
  const match = matchTuning(guitar, own);
  if (!match) return undefined;
  const lowered = downtunedBy(match.tuning);
  const tuning =
    !isUserTuningId(match.tuning.id) && lowered !== undefined && lowered >= 2
      ? (standardOf(match.tuning) ?? match.tuning)
      : match.tuning;
  return { tuning, capo: match.capo };
}

export function openInScales(
  link: { root: number; pattern: string },
  guitar: { strings: readonly number[]; capo: number } | null,
  own: readonly Tuning[],
): void {
  const pattern = scaleById(link.pattern);
  if (!pattern) return;
  const known = guitar ? screenTuningOf(guitar, own) : undefined;
  if (known) {
    setReferenceTuning(known.tuning.id);
    setReferenceCapo(known.capo);
  }
  showScale({ root: link.root, pattern: pattern.id });
  navigate("scales");
}
