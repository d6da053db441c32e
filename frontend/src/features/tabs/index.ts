// The Tabs screen, the tab imports the menus and the open-with dialog start, and their report.
export { importFromMenu, importTabs } from "./importTabs";
export { ImportReportDialog } from "./ImportReportDialog";
export { TabsScreen } from "./TabsScreen";
// What the exercises use of the tab player, the bar ranges and the imports.
export { playingOrder, rangeOrder, extractBars, selectionOrder } from "./barRanges";
export { chooseImport, importReport, importSummary, readFileForImport, type ChosenPaths } from "./importTabs";
export { openTabFile, type OpenedTab } from "./openTabFile";
export { TracksPanel } from "./TracksPanel";
export { MixerPlaceholder, MixerRows, trackName, type MixerTrack } from "./MixerRows";
export type { BarPosition, ExerciseBuild, ExercisePerformance, ExercisePiece } from "./tabExercise";
export {
  cancelCountIn as tabCancelCountIn,
  chooseTrackSound as tabChooseTrackSound,
  closeTabPlayer,
  framePoll as tabFramePoll,
  followAnchors as followTabAnchors,
  openExerciseTabInPlayer,
  playOrPause as tabPlayOrPause,
  playerPosition as tabPlayerPosition,
  rewriteExercisePiece,
  setClick as tabSetClick,
  setClickVolume as tabSetClickVolume,
  setCountIn as tabSetCountIn,
  setExerciseSpeed,
  setExerciseSubdivision,
  setLoop as tabSetLoop,
  selectBars as tabSelectBars,
  soundTracksOf,
  loadedTrackPack as tabLoadedTrackPack,
  stopPlaying as tabStopPlaying,
  tabPlayerStore,
  type BarAction,
} from "./tabPlayer";
export { trackVolumesOf, volumeGain } from "./mixer";
export { loadedPiece as tabLoadedPiece } from "./tabPlayer";
export { tabView } from "./tabView";
