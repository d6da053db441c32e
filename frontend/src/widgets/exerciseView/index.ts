// The open exercise as the Exercises screen and a routine's step show it.
export { ExerciseView, type StepRunView } from "./ExerciseView";
