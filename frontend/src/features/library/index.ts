// What the other screens use of the library screens: the list columns, the import seam and its
// drop overlay, and the texts the practice screens share.
export {
  ExercisesColumn,
  presetsListConfig,
  routineRows,
  RoutinesColumn,
  routinesListConfig,
  TabsColumn,
  tabsListConfig,
  WithColumn,
  type RoutineRow,
} from "./columns";
export { LibraryList, type ListConfig, type Reveal } from "./LibraryList";
export {
  barsText,
  capitalised,
  formatPracticeTime,
  monthNames,
  plural,
  ratingNames,
  relativeTime,
  ringPercent,
  routineSummary,
  targetFraction,
  weekdayName,
} from "./format";
export { provideImport, runImport, type ImportAs } from "./importActions";
export { ImportDropOverlay } from "./ImportDropOverlay";
export {
  baseName,
  chooseHandedImport,
  classifyImportPaths,
  fileExtension,
  importFolders,
  notGuitarProReason,
  withRefused,
  type ImportChoice,
} from "./importFlows";
export { readListState, showTabs, writeListState, type ListState } from "./listState";
export { openExerciseInItsView, rememberInList, rememberListView } from "./openExercise";
export { folderGroups, sortItems } from "./sorts";
export { ProgressRing } from "./ProgressRing";
