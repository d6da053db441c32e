// The Tabs screen's way into exercises: "Create Exercise" for the looped bars, and the notice of an
// exercise saved from it.
import { useEffect, useState } from "react";
import type { model } from "@coderline/alphatab";
import type { Tab } from "../../bridge/records";
import { Button } from "../../kit/button";
import { usageAttrs } from "../../services/usage";
import { fileInfoOf, justSavedExercise, loopExerciseForm, openExerciseById, queueExerciseForms } from "../exercises";
import { tabPlayerStore } from "./tabPlayer";

const noticeMs = 7000;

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
  const saved = justSavedExercise.use();
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!saved) return;
    const left = saved.at + noticeMs - Date.now();
    const timer = setTimeout(() => justSavedExercise.set(null), Math.max(0, left));
    return () => clearTimeout(timer);
  }, [saved]);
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
      {saved ? (
        <button
          type="button"
          className="absolute right-4 bottom-24 z-20 flex w-64 flex-col items-start rounded-lg border border-border bg-surface px-4 py-2 text-left shadow-lg"
          aria-label={`Saved as exercise “${saved.name}”. Open it`}
          {...usageAttrs("notice.open")}
          onClick={() => {
            justSavedExercise.set(null);
            openExerciseById(saved.id);
          }}
        >
          <span className="text-callout text-text-3">Saved as exercise</span>
          <span className="text-body font-semibold">{saved.name}</span>
        </button>
      ) : null}
    </>
  );
}
