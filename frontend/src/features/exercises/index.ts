// The Exercises screen, the exercise form and the exercise imports, and what the routines and the
// Tabs screen use of the exercise player and its forms.
export { ExerciseFormDialog, useReorderableRows } from "./ExerciseFormDialog";
export {
  ExerciseView,
  ExercisesScreen,
  openExerciseById,
  RatingDialog,
  type RatingAnswers,
  type StepRunView,
} from "./ExercisesScreen";
export { SavedExerciseNotice } from "../../widgets/SavedExerciseNotice";
export { FormDialog, FormFooter } from "../../widgets/formDialog";
export {
  exerciseTypes,
  fileInfoOf,
  loopExerciseForm,
  newExercisePractice,
  progressionExerciseForm,
  scaleExerciseForm,
} from "../playback/exercise/exerciseForm";
export { exercisePerformance, playedBarCount, tabExerciseSummary, type BuiltExercise, type TabExercise } from "../playback/exercise/exercisePasses";
export {
  chooseExerciseImport,
  importExercises,
  justSavedExercise,
  openExerciseInItsView,
  openNewExerciseForm,
  queueExerciseForms,
} from "./formActions";
export {
  addProgressEntry,
  closeExercise,
  endExercise,
  exerciseCancelCountIn,
  exercisePlayerState,
  exercisePlayOrPause,
  exerciseStop,
  followMetronomeAnchors,
  openExercise,
  openExerciseRecord,
  playerStore,
  ratingBpm,
  rearmStepEnd,
  setStepEndedHandler,
  subscribeExercisePlayer,
  takeUnratedSeconds,
  unratedMsNow,
} from "../playback/exercise/exercisePlayer";
