// The Exercises screen: the exercise list, the open exercise (widgets/exerciseView) and the
// rating dialog.
import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import type { Exercise, Id } from "../../bridge/records";
import { ignoreFailure, LibraryReadError, libraryMutation, runMutation } from "../../bridge/query";
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { libraryApi } from "../../services/library/libraryApi";
import { exercisesQuery } from "../../services/library/queries";
import { navigate } from "../../services/navigation";
import { noUsage, usageAttrs } from "../../services/usage";
import { ExercisesColumn } from "../library";
import { ExerciseView } from "../../widgets/exerciseView";
import { RatingDialog } from "../../widgets/RatingDialog";
import { followTabAnchors } from "../playback/tab";
import { exercisePlayer as player, exerciseTypes, openNewExerciseForm, openNewExerciseFormOfType } from "../playback/exercise";
import { exerciseImportProgress, newExercise, openEditExerciseForm } from "./formActions";

const clearFresh = () => newExercise.set(null);

export function ExercisesScreen({ openId, editing = false }: { openId: Id | null; editing?: boolean }) {
  const list = useQuery(exercisesQuery);
  const importing = exerciseImportProgress.use();
  const fresh = newExercise.use();
  const exercises = list.data?.exercises;
  const stored = openId ?? storedOpenId();
  const exercise = stored ? exercises?.find((e) => e.id === stored) : undefined;
  useEffect(() => player.followMetronomeAnchors(), []);
  useEffect(() => followTabAnchors(), []);
  useEffect(() => {
    if (!editing || !exercise) return;
    void openEditExerciseForm(exercise);
    navigate("exercises", exercise.id);
  }, [editing, exercise]);
  const beforeRemove = useCallback(async (ids: string[]) => {
    await Promise.all(ids.map((id) => player.endExercise(id)));
  }, []);
  // the name of the exercise whose copy was refused for want of its tab file
  const [refusedCopy, setRefusedCopy] = useState<string | null>(null);
  const duplicate = useCallback((original: Exercise) => {
    const copy = () =>
      libraryApi.duplicateExercise(original.id).then(
        (made) => navigate("exercises", made.id),
        (error: unknown) => {
          if (!(error instanceof LibraryReadError && error.missing)) throw error;
          setRefusedCopy(original.name);
        },
      );
    runMutation(libraryMutation("exercises", "duplicate", copy), undefined).catch(ignoreFailure);
  }, []);
  const newButton = (
    <Button size="sm" variant="ghost" title="New Exercise (Ctrl+N)" {...usageAttrs("exercise.new")} onClick={openNewExerciseForm}>
      New…
    </Button>
  );
  return (
    <div className="flex h-full min-h-0">
      <ExercisesColumn
        openId={exercise?.id ?? null}
        headerAction={newButton}
        importing={importing}
        beforeRemove={beforeRemove}
        duplicate={duplicate}
        fresh={fresh}
        onFresh={clearFresh}
      />
      <div data-screen="exercises" className="flex min-h-0 min-w-0 flex-1 flex-col">
        {exercise ? (
          <ExerciseView key={exercise.id} exercise={exercise} />
        ) : exercises && exercises.length === 0 ? (
          <FirstExercise />
        ) : exercises ? (
          <div className="px-8 pt-7">
            <h1 className="m-0 font-heading text-title font-bold">No exercise open</h1>
            <p className="text-text-2">Pick one on the left, or create one.</p>
            <CreateButton />
          </div>
        ) : null}
      </div>
      <RatingDialog />
      <Dialog open={refusedCopy !== null} onOpenChange={(open) => !open && setRefusedCopy(null)}>
        <DialogContent className="wide:max-w-md" showCloseButton={false}>
          <DialogHeader>
            <DialogTitle>{`“${refusedCopy ?? ""}” could not be duplicated: its tab file was moved or deleted.`}</DialogTitle>
          </DialogHeader>
          <DialogFooter>
            <Button {...noUsage} onClick={() => setRefusedCopy(null)}>
              OK
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}

function storedOpenId(): Id | null {
  try {
    const value: unknown = JSON.parse(localStorage.getItem("quavelin.exercisesColumn") ?? "{}");
    const id = (value as { openExerciseId?: unknown } | null)?.openExerciseId;
    return typeof id === "string" ? id : null;
  } catch {
    return null;
  }
}

function CreateButton() {
  return (
    <Button {...usageAttrs("exercise.new")} onClick={openNewExerciseForm}>
      Create exercise
    </Button>
  );
}

function FirstExercise() {
  return (
    <div className="max-w-2xl px-8 pt-7">
      <h1 className="m-0 font-heading text-display font-bold">Your first exercise</h1>
      <div className="my-4 grid grid-cols-[repeat(auto-fill,minmax(150px,1fr))] gap-2">
        {exerciseTypes.map((t) => (
          <button
            key={t.type}
            type="button"
            className="flex flex-col items-start gap-1 rounded-lg border border-border p-3 text-left hover:border-brand"
            {...usageAttrs("exercises.start", t.type)}
            onClick={() => openNewExerciseFormOfType(t.type)}
          >
            <TypePicture type={t.type} />
            <span className="text-body font-semibold">{t.name}</span>
          </button>
        ))}
      </div>
      <p className="text-text-2">
        An exercise is one thing you want to play better, like a lick, a chord change or a scale, with a target tempo. Rate each
        go, and watch the tempo climb.
      </p>
      <ol className="flex list-decimal flex-col gap-1 pl-5">
        <li>Pick what to practise.</li>
        <li>Set the tempo you are aiming for.</li>
        <li>Play, then rate it with Track Progress +.</li>
      </ol>
      <CreateButton />
    </div>
  );
}

function TypePicture({ type }: { type: Exercise["content"]["type"] }) {
  const lines: Record<string, ReactNode> = {
    tab: [0, 1, 2, 3, 4, 5].map((k) => (
      <line key={k} x1="4" x2="60" y1={6 + k * 5} y2={6 + k * 5} stroke="currentColor" strokeWidth="0.8" />
    )),
    chordChange: [0, 1, 2].map((k) => (
      <rect key={k} x={6 + k * 18} y="6" width="14" height="22" rx="2" fill="none" stroke="currentColor" />
    )),
    scale: [0, 1, 2, 3, 4, 5, 6].map((k) => <circle key={k} cx={6 + k * 8.5} cy={30 - k * 3.5} r="2.6" fill="currentColor" />),
    custom: <path d="M22 32 L32 4 L42 32 Z M32 32 L40 10" fill="none" stroke="currentColor" />,
  };
  return (
    <svg aria-hidden viewBox="0 0 64 36" className="h-9 w-16 text-brand-light">
      {lines[type]}
    </svg>
  );
}
