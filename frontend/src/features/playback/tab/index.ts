// Reading and playing a tab, for every screen that does: opening a file through the tab worker
// (and importing tab files), its retuning and key, the tab player with its mixer and practice
// settings, the tab view's settings, and what an exercise on a tab plays of it.
export {
  chooseImport,
  importFromMenu,
  importProgress,
  importReport,
  importSummary,
  importTabs,
  justImportedTab,
  readFileForImport,
  type ChosenPaths,
} from "./importTabs";
export { mixerReducer, silencedBySolo, trackVolume, trackVolumesOf, volumeGain } from "./mixer";
export {
  bytesOpenedAhead,
  openTabFile,
  readProblemOf,
  type DrawableTab,
  type OpenedTab,
  type TabReadProblem,
} from "./openTabFile";
export { defaultPractice, practiceFields, type PracticeFields } from "./practiceSettings";
export {
  applyRetune,
  retunePlan,
  retuneTrackInfos,
  retuneWays,
  retuningOfWay,
  type Counts,
  type Retuned,
  type RetunePlan,
  type RetuneTrack,
  type RetuneWay,
  type Target,
} from "./retune";
export { detectSongKey, type SongKey } from "./songKey";
export type { BarPosition, ExerciseBuild, ExercisePerformance, ExercisePiece } from "./tabExercise";
export * as tabPlayer from "./tabPlayer";
export {
  cancelCountIn as tabCancelCountIn,
  chooseTrackSound as tabChooseTrackSound,
  closeTabPlayer,
  framePoll as tabFramePoll,
  followAnchors as followTabAnchors,
  loadedPiece as tabLoadedPiece,
  loadedTrackPack as tabLoadedTrackPack,
  openExerciseTabInPlayer,
  playOrPause as tabPlayOrPause,
  playerPosition as tabPlayerPosition,
  rewriteExercisePiece,
  selectBars as tabSelectBars,
  setClick as tabSetClick,
  setClickVolume as tabSetClickVolume,
  setCountIn as tabSetCountIn,
  setExerciseSpeed,
  setExerciseSubdivision,
  setLoop as tabSetLoop,
  soundTracksOf,
  stopPlaying as tabStopPlaying,
  tabPlayerStore,
  barActionOf,
  type BarAction,
} from "./tabPlayer";
export { readTabView, setTabView, tabView } from "./tabView";
