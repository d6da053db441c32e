// The notice a screen shows for an exercise saved from it, for a few seconds: clicking it opens
// the exercise.
import { useEffect } from "react";
import { classNames } from "../kit/classNames";
import { usageAttrs } from "../services/usage";
import { openExerciseById } from "../services/navigation";
import { justSavedExercise } from "../services/exerciseForms";

const noticeMs = 7000;

export function SavedExerciseNotice({ className }: { className: string }) {
  const saved = justSavedExercise.use();
  useEffect(() => {
    if (!saved) return;
    const left = saved.at + noticeMs - Date.now();
    const timer = setTimeout(() => justSavedExercise.set(null), Math.max(0, left));
    return () => clearTimeout(timer);
  }, [saved]);
  if (!saved) return null;
  return (
    <button
      type="button"
      className={classNames(
        "z-20 flex w-64 flex-col items-start rounded-lg border border-border bg-surface px-4 py-2 text-left shadow-lg",
        className,
      )}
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
  );
}
