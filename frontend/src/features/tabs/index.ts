// The Tabs screen, the tab imports the menus and the open-with dialog start, and their report.
export { importFromMenu, importTabs } from "../playback/tab/importTabs";
export { ImportReportDialog } from "./ImportReportDialog";
export { TabsScreen } from "./TabsScreen";
// What the exercises use of the tab player, the bar ranges and the imports.
export { playingOrder, rangeOrder, extractBars, selectionOrder } from "../../score/barRanges";
export { chooseImport, importReport, importSummary, readFileForImport, type ChosenPaths } from "../playback/tab/importTabs";
export { openTabFile, type OpenedTab } from "../playback/tab/openTabFile";
export { TracksPanel } from "./TracksPanel";
export { MixerPlaceholder, MixerRows, trackName, type MixerTrack } from "../../widgets/MixerRows";
export type { BarPosition, ExerciseBuild, ExercisePerformance, ExercisePiece } from "../playback/tab/tabExercise";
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
} from "../playback/tab/tabPlayer";
export { trackVolumesOf, volumeGain } from "../playback/tab/mixer";
export { loadedPiece as tabLoadedPiece } from "../playback/tab/tabPlayer";
export { tabView } from "../playback/tab/tabView";
