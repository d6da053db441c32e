// The Routines screen: the routines list, and the open routine run one step at a time in the
// exercise view, with its strip, its block in the details, the rating gate, the discard hold and
// the summary.
import { useQuery } from "@tanstack/react-query";
import { MinusIcon, ThumbsDownIcon, ThumbsUpIcon, SmileIcon } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { libraryListError, libraryMutation, runMutation } from "../../bridge/query";
import type { Exercise, Rating, Routine } from "../../bridge/records";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/dialog";
import { KeyHints } from "../../kit/key-hints";
import { screenTakesKey } from "../../kit/screen-keys";
import { EditableNumber } from "../../kit/value-controls";
import { libraryApi } from "../../services/library/libraryApi";
import { exercisesQuery, routinesQuery } from "../../services/library/queries";
import { logError } from "../../services/log";
import { navigate, readCurrentRoute, setLeaveGuard } from "../../services/navigation";
import { isMac } from "../../services/platform";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { exercisePlayer, openNewExerciseForm } from "../playback/exercise";
import { followTabAnchors } from "../playback/tab";
import { ExerciseView } from "../../widgets/exerciseView";
import { RatingDialog, type RatingAnswers } from "../../widgets/RatingDialog";
import { LibraryList, ratingNames, routineRows, routinesListConfig, type ListConfig, type RoutineRow } from "../library";
import {
  duplicateRoutine,
  openEditRoutineForm,
  openNewRoutineForm,
  openRoutine,
  storedRoutineId,
  storeRoutineId,
} from "./formActions";
import { timerText, type StepResult } from "./routineRun";
import {
  answerDiscard,
  dismissRoutineGate,
  finishRoutineSummary,
  followRoutinePlayer,
  heldStore,
  holdForRoutineRun,
  rateRoutineStep,
  repeatRoutineStep,
  restartRoutineRun,
  routineGoTo,
  routineNext,
  routinePrevious,
  runRoutineId,
  runStore,
  skipRoutineStepRating,
  startRoutineRun,
  stepIdOf,
  type RunState,
} from "./routineRunner";

// "Edit…" on the routine being run waits for the discard answer, then starts the run again.
export function editRoutine(routine: Routine): void {
  const open = () => openEditRoutineForm(routine);
  if (runRoutineId() === routine.id && holdForRoutineRun(() => (restartRoutineRun(), open()))) return;
  open();
}

const screenConfig: ListConfig<RoutineRow> = {
  ...routinesListConfig,
  edit: { label: "Edit…", run: editRoutine },
  extras: [
    {
      label: "Duplicate",
      run: (routine) => {
        recordControlUse("routine.duplicate", "button");
        duplicateRoutine(routine);
      },
    },
  ],
  remove: (routine) => {
    if (storedRoutineId() === routine.id) storeRoutineId(null);
    if (readCurrentRoute().destination === "routines" && readCurrentRoute().rest[0] === routine.id) navigate("routines");
    return libraryApi.deleteRoutine(routine.id);
  },
};

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function RoutinesScreen({ openId, editing = false }: { openId: string | null; editing?: boolean }) {
  const list = useQuery(routinesQuery);
  const exercises = useQuery(exercisesQuery).data?.exercises;
  const routines = list.data;
  const now = useNow();
  const wanted = openId ?? storedRoutineId();
  const routine = wanted ? routines?.find((r) => r.id === wanted) : undefined;
  const routineId = routine?.id ?? null;
  // whenever the list loads, the stored id follows the open routine
  useEffect(() => {
    if (routines && routineId !== null && storedRoutineId() !== routineId) storeRoutineId(routineId);
  }, [routines, routineId]);
  useEffect(() => {
    if (!editing) return;
    if (routine) editRoutine(routine);
    if (routines) navigate("routines", ...(routine ? [routine.id] : []));
  }, [editing, routine, routines]);
  const newButton = (
    <Button
      size="sm"
      variant="ghost"
      title={`New Routine (${isMac() ? "⇧⌘N" : "Shift+Ctrl+N"})`}
      {...usageAttrs("routine.new")}
      onClick={openNewRoutineForm}
    >
      New…
    </Button>
  );
  const rows = useMemo(() => (routines ? routineRows(routines) : undefined), [routines]);
  return (
    <div className="flex h-full min-h-0">
      <LibraryList
        config={screenConfig}
        headerAction={newButton}
        items={rows}
        failure={libraryListError("routines", list)}
        onOpen={(r) => openRoutine(r.id)}
        reveal={routineId ? { id: routineId, at: 0 } : null}
        now={now}
      />
      <div data-screen="routines" className="flex min-h-0 min-w-0 flex-1 flex-col">
        {routine && routine.steps.length > 0 ? (
          exercises ? (
            <RoutineRunView routine={routine} exercises={exercises} />
          ) : null
        ) : routine ? (
          <div className="px-8 pt-7">
            <h1 className="m-0 font-heading text-title font-bold">No exercises in this routine</h1>
            <p className="text-text-2">Add some with Edit…</p>
            <Button {...usageAttrs("routine.edit")} onClick={() => editRoutine(routine)}>
              Edit…
            </Button>
          </div>
        ) : routines && routines.length > 0 ? (
          <div className="px-8 pt-7">
            <h1 className="m-0 font-heading text-title font-bold">No routine open</h1>
            <p className="text-text-2">Pick one on the left, or create one.</p>
            <Button {...usageAttrs("routine.new")} onClick={openNewRoutineForm}>
              Create routine
            </Button>
          </div>
        ) : routines ? (
          <FirstRoutine hasExercises={(exercises?.length ?? 0) > 0} />
        ) : null}
      </div>
      <EndOfView routineShown={routine !== undefined && routine.steps.length > 0} loaded={routines !== undefined} />
    </div>
  );
}

// The run ends when no routine is shown any more; the screen going away ends it a moment later,
// so that a component mounted again at once (React's development checks) keeps it.
let pendingEnd: ReturnType<typeof setTimeout> | null = null;

function EndOfView({ routineShown, loaded }: { routineShown: boolean; loaded: boolean }) {
  useEffect(() => {
    if (pendingEnd !== null) clearTimeout(pendingEnd);
    pendingEnd = null;
    return () => {
      pendingEnd = setTimeout(() => {
        pendingEnd = null;
        startRoutineRun(null);
      }, 0);
    };
  }, []);
  useEffect(() => {
    if (loaded && !routineShown) startRoutineRun(null);
  }, [loaded, routineShown]);
  return null;
}

const exampleSteps = [
  { name: "Spider walk", minutes: 5, colour: "bg-ok" },
  { name: "G - C - D changes", minutes: 10, colour: "bg-good" },
  { name: "A minor pentatonic", minutes: 5, colour: "bg-brand-2" },
];

function FirstRoutine({ hasExercises }: { hasExercises: boolean }) {
  return (
    <section aria-label="No routines yet" className="max-w-2xl px-8 pt-7">
      <h1 className="m-0 font-heading text-display font-bold">Your first routine</h1>
      <div className="my-4 flex max-w-sm flex-col gap-2 rounded-xl border border-border p-4" aria-hidden="true">
        <span className="text-caption font-semibold tracking-wide text-text-3">EXAMPLE · 20 MIN</span>
        <span className="flex h-2 overflow-hidden rounded-full bg-surface-2">
          {exampleSteps.map((step) => (
            <span
              key={step.name}
              className={classNames("h-full border-r border-surface", step.colour)}
              style={{ flexGrow: step.minutes }}
            />
          ))}
        </span>
        <ol className="m-0 flex list-none flex-col gap-1 p-0">
          {exampleSteps.map((step) => (
            <li key={step.name} className="flex items-center gap-2 text-callout">
              <span className={classNames("size-2 rounded-full", step.colour)} />
              <span className="flex-1">{step.name}</span>
              <span className="text-text-3 tabular-nums">{step.minutes} min</span>
            </li>
          ))}
        </ol>
      </div>
      <p className="text-text-2">
        A routine is a practice session planned ahead: exercises in a row, each with its minutes. Press Play and Quavelin takes
        you through it, so you practise instead of deciding what comes next.
      </p>
      {hasExercises ? (
        <>
          <ol className="flex list-decimal flex-col gap-1 pl-5">
            <li>Pick exercises.</li>
            <li>Give each its minutes.</li>
            <li>Press Play.</li>
          </ol>
          <Button {...usageAttrs("routine.new")} onClick={openNewRoutineForm}>
            Create routine
          </Button>
        </>
      ) : (
        <>
          <p className="text-text-2">A routine is made of exercises: create one first.</p>
          <Button {...usageAttrs("exercise.new")} onClick={openNewExerciseForm}>
            Create exercise
          </Button>
        </>
      )}
    </section>
  );
}

// ---- the run ----

function RoutineRunView({ routine, exercises }: { routine: Routine; exercises: readonly Exercise[] }) {
  const state = runStore.use();
  const held = heldStore.use();
  useEffect(() => {
    startRoutineRun(routine);
  }, [routine]);
  useEffect(() => followRoutinePlayer(), []);
  // the positions of the step's metronome or tab, as on the Exercises screen
  useEffect(() => exercisePlayer.followMetronomeAnchors(), []);
  useEffect(() => followTabAnchors(), []);
  useEffect(
    () =>
      setLeaveGuard((target, go) => {
        if (target.destination === "routines" && (target.rest[0] === undefined || target.rest[0] === routine.id)) return false;
        return holdForRoutineRun(go);
      }),
    [routine.id],
  );
  if (!state || state.routine.id !== routine.id) return null;
  const run = state.run;
  const byId = new Map(exercises.map((e) => [e.id, e]));
  const last = routine.steps.length - 1;
  const gate = run.gate;
  const answers: RatingAnswers = {
    request: gate,
    rate: (rating, bpm) => rateRoutineStep(rating, bpm),
    skip: (bpm) => skipRoutineStepRating(bpm),
    close: dismissRoutineGate,
  };
  const step = routine.steps[run.index];
  const exercise = step ? byId.get(step.exerciseId) : undefined;
  return (
    <>
      {run.finished ? (
        <Summary state={state} exercises={byId} />
      ) : exercise && step ? (
        <ExerciseView
          key={stepIdOf(state)}
          exercise={exercise}
          run={{
            stepId: stepIdOf(state),
            seconds: step.minutes * 60,
            strip: <Strip state={state} />,
            block: <RoutineBlock state={state} exercises={byId} />,
            first: run.index === 0,
            last: run.index === last,
            onNext: routineNext,
            onPrevious: routinePrevious,
            keysHeld: gate !== null || held !== null,
          }}
        />
      ) : null}
      <RatingDialog
        answers={answers}
        footer={
          <Button variant="outline" size="sm" {...usageAttrs("routine.repeat")} onClick={repeatRoutineStep}>
            Repeat Exercise
          </Button>
        }
      />
      <AlertDialog open={held !== null} onOpenChange={(open) => !open && answerDiscard(false)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Discard Routine Run?</AlertDialogTitle>
            <AlertDialogDescription>Ratings already given are kept. The run will not count as finished.</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <Button variant="ghost" {...usageAttrs("routine.discard.confirm", "no")} onClick={() => answerDiscard(false)}>
              Stay
            </Button>
            <Button variant="destructive" {...usageAttrs("routine.discard.confirm", "yes")} onClick={() => answerDiscard(true)}>
              Discard
            </Button>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}

const sounding = (status: string) => status === "playing" || status === "countingIn";

function Strip({ state }: { state: RunState }) {
  const status = exercisePlayer.playerStore.use().transport.status;
  const n = state.routine.steps.length;
  const i = state.run.index;
  const lastStep = i === n - 1;
  const canGoBack = !state.run.finished && i > 0 && !sounding(status);
  return (
    <div className="flex items-center justify-between gap-2 border-t border-border-soft px-6 py-1.5">
      <Button
        variant="ghost"
        size="sm"
        title="Previous Exercise (P)"
        disabled={!canGoBack}
        {...usageAttrs("routine.previous")}
        onClick={routinePrevious}
      >
        ‹ Prev.
      </Button>
      <span className="text-callout text-text-2 tabular-nums">
        Exercise {i + 1}/{n}
      </span>
      <Button
        variant="ghost"
        size="sm"
        title={lastStep ? "Finish (N)" : "Next Exercise (N)"}
        {...usageAttrs("routine.next")}
        onClick={routineNext}
      >
        {lastStep ? "Finish ›" : "Next ›"}
      </Button>
    </div>
  );
}

const ratingIcons: Record<Rating, typeof ThumbsUpIcon> = { good: ThumbsUpIcon, medium: SmileIcon, bad: ThumbsDownIcon };
const ratingColours: Record<Rating, string> = { good: "var(--good)", medium: "var(--brand)", bad: "var(--stop)" };

export function RatingMark({ result }: { result: StepResult }) {
  if (result.rating === null)
    return (
      <span role="img" aria-label="Not tracked" className="text-text-3">
        <MinusIcon aria-hidden="true" className="size-4" />
      </span>
    );
  const Icon = ratingIcons[result.rating];
  return (
    <span role="img" aria-label={ratingNames[result.rating]} style={{ color: ratingColours[result.rating] }}>
      <Icon aria-hidden="true" className="size-4" />
    </span>
  );
}

function StepMinutes({ stepId, name, minutes, inactive }: { stepId: string; name: string; minutes: number; inactive: boolean }) {
  const [shown, setShown] = useState<number | null>(null);
  const settle = (value: number) => {
    setShown(value);
    runMutation(
      libraryMutation("routines", "stepMinutes", () => libraryApi.setRoutineStepMinutes(stepId, value)),
      undefined,
    ).then(
      () => setShown(null),
      (error: unknown) => {
        logError("routines", error);
        setShown(null);
      },
    );
  };
  return (
    <span className={classNames(inactive && "pointer-events-none opacity-50")} aria-disabled={inactive || undefined}>
      <EditableNumber
        usage="routine.minutes"
        aria-label={`Minutes of ${name}`}
        value={shown ?? minutes}
        min={1}
        max={60}
        suffix=" min"
        onChange={(value) => !inactive && setShown(value)}
        onSettle={(value) => !inactive && settle(value)}
      />
    </span>
  );
}

function RoutineBlock({ state, exercises }: { state: RunState; exercises: ReadonlyMap<string, Exercise> }) {
  const status = exercisePlayer.playerStore.use().transport.status;
  return (
    <section aria-label="Routine" className="flex flex-col gap-2 border-b border-border-soft px-4 py-3">
      <h3 className="m-0 text-callout font-semibold tracking-wide text-text-3 uppercase">Routine</h3>
      <p className="m-0 text-body font-semibold">{state.routine.name}</p>
      <ol className="m-0 flex list-none flex-col gap-0.5 p-0">
        {state.routine.steps.map((step, k) => {
          const name = exercises.get(step.exerciseId)?.name ?? "Unknown exercise";
          const result = state.run.results[k] ?? null;
          const current = k === state.run.index;
          return (
            <li key={step.id} className="flex items-center gap-2">
              <button
                type="button"
                title={`Go to ${name}`}
                disabled={current}
                aria-current={current ? "step" : undefined}
                className={classNames(
                  "flex min-w-0 flex-1 items-center gap-2 rounded-md px-2 py-1 text-left text-callout",
                  current ? "bg-brand-soft font-semibold text-text" : "hover:bg-hover",
                )}
                {...usageAttrs("routine.step")}
                onClick={() => routineGoTo(k)}
              >
                <span className="w-5 text-text-3 tabular-nums">{k + 1}.</span>
                <span className="truncate">{name}</span>
              </button>
              {result ? (
                <span className="flex items-center gap-1.5 text-callout text-text-2 tabular-nums">
                  <RatingMark result={result} />
                  {timerText(result.seconds)}
                </span>
              ) : (
                <StepMinutes stepId={step.id} name={name} minutes={step.minutes} inactive={status !== "stopped"} />
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );
}

function Summary({ state, exercises }: { state: RunState; exercises: ReadonlyMap<string, Exercise> }) {
  const total = state.run.results.reduce((sum, r) => sum + (r?.seconds ?? 0), 0);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Enter" || event.repeat || !screenTakesKey(event)) return;
      if (event.metaKey || event.ctrlKey || event.altKey) return;
      event.preventDefault();
      recordControlUse("routine.summary.done", "shortcut");
      finishRoutineSummary();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto px-8 pt-7">
        <p className="m-0 text-callout text-text-3">{state.routine.name}</p>
        <h1 className="m-0 font-heading text-display font-bold">Summary</h1>
        <div className="my-4 flex flex-col gap-0.5">
          <span className="text-callout text-text-3">Total Practice Time</span>
          <span className="font-heading text-large-title font-bold tabular-nums">{timerText(total)}</span>
        </div>
        <h2 className="m-0 text-callout font-semibold tracking-wide text-text-3 uppercase">Exercises</h2>
        <ol aria-label="Exercises" className="m-0 flex max-w-xl list-none flex-col gap-1 p-0 py-2">
          {state.routine.steps.map((step, k) => {
            const exercise = exercises.get(step.exerciseId);
            const result = state.run.results[k] ?? null;
            const target = exercise?.targetBpm ?? 0;
            return (
              <li key={step.id} className="flex items-center gap-3 border-b border-border-soft py-2 text-body">
                <span className="min-w-0 flex-1 truncate">{exercise?.name ?? "Unknown exercise"}</span>
                {result ? (
                  <>
                    <span className="text-callout text-text-2 tabular-nums">
                      {result.bpm} BPM · {target > 0 ? Math.round((result.bpm / target) * 100) : 0}% of target
                    </span>
                    <RatingMark result={result} />
                    <span className="w-14 text-right text-callout tabular-nums">{timerText(result.seconds)}</span>
                  </>
                ) : (
                  <span className="text-callout text-text-3">Skipped</span>
                )}
              </li>
            );
          })}
        </ol>
        <Button {...usageAttrs("routine.summary.done")} onClick={finishRoutineSummary}>
          Done
        </Button>
      </div>
      <KeyHints hints={[{ keys: ["Return"], label: "done" }]} />
    </div>
  );
}
