// The Tabs screen's way into exercises: "Create Exercise" for the looped bars, and the notice of an
// exercise saved from it.
import { useState } from "react";
import type { model } from "@coderline/alphatab";
import type { Tab } from "../../bridge/records";
import { Button } from "../../kit/button";
import { usageAttrs } from "../../services/usage";
import { queueExerciseForms } from "../../services/exerciseForms";
import { SavedExerciseNotice } from "../../widgets/SavedExerciseNotice";
import { fileInfoOf, loopExerciseForm } from "../playback/exercise";
import { tabPlayerStore } from "../playback/tab";

export function LoopExercise({
  tab,
  score,
  track,
  shown,
}: {
  tab: Tab;
  score: model.Score | null;
  track: number | null;
  shown: boolean;
}) {
  const st = tabPlayerStore.use();
  const [, setTick] = useState(0);
  const selection = st.loop && st.exercise === null ? st.selection : null;
  const create = () => {
    if (!score || track === null || !selection) return;
    const file = fileInfoOf(score, { tab: tab.id }, tab.title, tab.title);
    queueExerciseForms([{ form: loopExerciseForm(file, track, selection.first + 1, selection.last + 1) }]);
    setTick((n) => n + 1);
  };
  return (
    <>
      {shown && selection && score ? (
        <Button size="sm" className="absolute top-12 right-4 z-10" {...usageAttrs("tabs.loop-exercise")} onClick={create}>
          Create Exercise
        </Button>
      ) : null}
      <SavedExerciseNotice className="absolute right-4 bottom-24" />
    </>
  );
}
