// The open exercise: its score or its metronome centre, the target meter, the player bar and the
// details, for the Exercises screen and for a routine's step.
import { useEffect, useState, type ReactNode } from "react";
import type { Exercise } from "../../bridge/records";
import { useWidth } from "../../kit/use-width";
import { setLeaveGuard } from "../../services/navigation";
import { exercisePlayer as player } from "../../features/playback/exercise";
import { providePlayerReport, type PlayerReportContext } from "../../features/reports";
import { DetailsPanel, detailsFoldsAt } from "./DetailsPanel";
import { MetronomeCentre, TargetMeter } from "./MetronomeCentre";
import { PlayerBar, useExerciseKeys } from "./PlayerBar";
import { TabExercise, type PreparedScore } from "./TabExercise";

// What a problem report names of the exercise being practised: its tempo, practice and run.
function practisedExercise(): PlayerReportContext | null {
  const open = player.openStore.get();
  if (!open) return null;
  const { id, currentBpm, practice, run } = open;
  return { id, settings: { currentBpm, practice, run }, inRun: run !== null };
}

function useFollow<T>(store: { use: () => T }): T {
  return store.use();
}

// A routine's step shown in the exercise view: its timer, the strip above the player bar, the
// routine block atop the details and the step moves of the keys.
export interface StepRunView {
  stepId: string;
  seconds: number;
  strip: ReactNode;
  block: ReactNode;
  first: boolean;
  last: boolean;
  onNext: () => void;
  onPrevious: () => void;
  // a dialog of the routine is open: the player's keys wait
  keysHeld: boolean;
}

export function ExerciseView({ exercise, run = null }: { exercise: Exercise; run?: StepRunView | null }) {
  const stepId = run?.stepId ?? null;
  const seconds = run?.seconds ?? null;
  useEffect(() => {
    player.openExercise(exercise, stepId !== null && seconds !== null ? { stepId, seconds } : null);
  }, [exercise, stepId, seconds]);
  useEffect(() => {
    const id = exercise.id;
    return () => player.closeExercise(id, stepId);
  }, [exercise.id, stepId]);
  useEffect(() => player.followExerciseFrames(), []);
  useEffect(() => providePlayerReport("exercise", practisedExercise), []);
  useEffect(() => {
    if (stepId !== null) return;
    return setLeaveGuard((target, go) => {
      if (target.destination === "exercises" && target.rest[0] === exercise.id) return false;
      return player.holdForRating(go);
    });
  }, [exercise.id, stepId]);
  // the prepared score of a tab exercise, for its details' tracks
  const [tabScore, setTabScore] = useState<PreparedScore>(null);
  const tabReady = tabScore !== null && tabScore !== "failed";
  useExerciseKeys(exercise, exercise.content.type !== "tab" || tabReady, run);
  const open = useFollow(player.openStore);
  const live = open && open.id === exercise.id ? open : null;
  const [measure, width] = useWidth();
  const folded = width !== null && detailsFoldsAt(width);
  return (
    <div ref={measure} className="flex min-h-0 flex-1">
      <div className="relative flex min-w-0 flex-1 flex-col">
        {exercise.content.type === "tab" ? (
          <div className="relative flex min-h-0 flex-1 flex-col">
            <TabExercise exercise={exercise} onReady={setTabScore} />
          </div>
        ) : (
          <div className="min-h-0 flex-1 overflow-y-auto">
            <header className="px-8 pt-6 pb-2">
              <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">{exercise.name}</h1>
            </header>
            {live ? <MetronomeCentre exercise={exercise} /> : null}
          </div>
        )}
        {live ? <TargetMeter exercise={exercise} /> : null}
        {run?.strip}
        <PlayerBar exercise={exercise} ready={exercise.content.type !== "tab" || tabReady} run={run} />
      </div>
      <DetailsPanel exercise={exercise} folded={folded} score={tabScore} run={run} />
    </div>
  );
}
