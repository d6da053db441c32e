// The exercises as every screen plays and makes them: the exercise player (the Exercises screen and
// the routines drive it), what an exercise plays of its tab, the player's state, and the exercise
// form's values and builders, which the screens that offer "as Exercise" fill.
export {
  canChangeTabPart,
  editExerciseForm,
  exerciseFormFields,
  exerciseFormValid,
  exerciseTypes,
  fileExerciseForm,
  fileInfoOf,
  formLimits,
  formTuning,
  loopExerciseForm,
  newExerciseForm,
  newExercisePractice,
  openNewExerciseForm,
  openNewExerciseFormOfType,
  progressionExerciseForm,
  reduceExerciseForm,
  scaleExerciseForm,
  type ExerciseFileInfo,
  type ExerciseFormState,
  type ExerciseType,
  type FormAction,
  type FormFields,
} from "./exerciseForm";
export {
  exercisePerformance,
  exerciseTracks,
  playedBarCount,
  tabExerciseSummary,
  type BuiltExercise,
  type TabExercise,
} from "./exercisePasses";
export * as exercisePlayer from "./exercisePlayer";
export { durationSeconds, shownBpm } from "./playerState";
