// The Exercises screen, the exercise form and the exercise imports, and what the routines and the
// Tabs screen use of the exercise player and its forms.
export { ExerciseFormDialog } from "./ExerciseFormDialog";
export { ExercisesScreen, openExerciseById, RatingDialog } from "./ExercisesScreen";
export { SavedExerciseNotice } from "./SavedExerciseNotice";
export { fileInfoOf, loopExerciseForm, newExercisePractice, progressionExerciseForm, scaleExerciseForm } from "./exerciseForm";
export { exercisePerformance, playedBarCount, tabExerciseSummary, type BuiltExercise, type TabExercise } from "./exercisePasses";
export { chooseExerciseImport, importExercises, justSavedExercise, openNewExerciseForm, queueExerciseForms } from "./formActions";
export {
  closeExercise,
  endExercise,
  exercisePlayOrPause,
  exerciseStop,
  openExercise,
  setStepEndedHandler,
  takeUnratedSeconds,
} from "./exercisePlayer";
