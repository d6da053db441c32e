// "Add Scale as Exercise…": the scale as the screen shows it, as a new exercise's form.
import { queueExerciseForms } from "../../services/exerciseForms";
import { scaleExerciseForm } from "../playback/exercise";
import { referenceCapo, referenceTuning } from "../playback";
import { scalePatternOf, scalesScreenState, shapeKindOf } from "./scalesState";

const exerciseBpm = 120;

export function addScaleAsExercise(): void {
  const state = scalesScreenState.get();
  const form = scaleExerciseForm(
    state.root,
    scalePatternOf(state).id,
    referenceTuning.get(),
    exerciseBpm,
    state.position,
    shapeKindOf(state),
    referenceCapo.get(),
  );
  queueExerciseForms([{ form }]);
}
