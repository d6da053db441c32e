// The Routines screen and the routine form the app shell mounts.
export { RoutinesScreen } from "./RoutinesScreen";
export { RoutineFormDialog } from "./RoutineFormDialog";
export { openNewRoutineForm } from "./formActions";
