// "How Did It Go?": the rating asked for after a go at an exercise, by the exercise player or by a
// routine's gate.
import { useEffect, useState, type ReactNode } from "react";
import type { Rating } from "../bridge/records";
import { Button } from "../kit/button";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../kit/dialog";
import { EditableNumber } from "../kit/value-controls";
import { recordOption, usageAttrs } from "../services/usage";
import { ratingNames } from "../features/library";
import { focusKind } from "./transportBar";
import { exercisePlayer as player } from "../features/playback/exercise";

// Where a rating dialog's answers go: the exercise player's own request, or a routine's gate.
export interface RatingAnswers {
  request: { bpm: number } | null;
  rate: (rating: Rating, bpm: number) => void;
  skip: (bpm: number) => void;
  close: () => void;
}

const playerAnswers = (request: { bpm: number } | null): RatingAnswers => ({
  request,
  rate: (rating, bpm) => void player.rateExercise(rating, bpm),
  skip: player.skipRating,
  close: player.closeRating,
});

export function RatingDialog({ footer, answers }: { footer?: ReactNode; answers?: RatingAnswers }) {
  const own = player.ratingStore.use();
  const { request, rate, skip, close } = answers ?? playerAnswers(own);
  const [bpm, setBpm] = useState(120);
  const [shownFor, setShownFor] = useState<object | null>(null);
  if (request && request !== shownFor) {
    setShownFor(request);
    setBpm(request.bpm);
  }
  useEffect(() => {
    if (!request) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.repeat || event.metaKey || event.ctrlKey || event.altKey || focusKind(event) === "text") return;
      const rating = ({ "1": "good", "2": "medium", "3": "bad" } as const)[event.key as "1" | "2" | "3"];
      if (!rating) return;
      event.preventDefault();
      recordOption("rating.answer", "shortcut", rating);
      rate(rating, bpm);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [request, bpm, rate]);
  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && close()}>
      <DialogContent className="wide:max-w-sm">
        <DialogHeader>
          <DialogTitle>How Did It Go?</DialogTitle>
        </DialogHeader>
        <p className="m-0 flex items-center gap-2 text-body">
          at <EditableNumber usage="rating.tempo" aria-label="Tempo" value={bpm} min={30} max={300} onChange={setBpm} /> BPM
        </p>
        <div className="grid grid-cols-3 gap-2">
          {(["good", "medium", "bad"] as const).map((rating, k) => (
            <Button key={rating} variant="outline" {...usageAttrs("rating.answer", rating)} onClick={() => rate(rating, bpm)}>
              {ratingNames[rating]} <span className="text-text-3">{k + 1}</span>
            </Button>
          ))}
        </div>
        <Button variant="ghost" size="sm" {...usageAttrs("rating.answer", "none")} onClick={() => skip(bpm)}>
          Don't Track
        </Button>
        {footer}
      </DialogContent>
    </Dialog>
  );
}
