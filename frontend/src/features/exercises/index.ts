// The Exercises screen, the exercise form (it serves every screen's requests, see
// services/exerciseForms) and the exercise imports, for the route table and the app's menus.
export { ExerciseFormDialog } from "./ExerciseFormDialog";
export { ExercisesScreen } from "./ExercisesScreen";
export { chooseExerciseImport, importExercises } from "./formActions";
