// The chord timeline as the chords and scales screens use it: the section they mount, its stores,
// the drag that puts chords on it, the saved progressions and their dialogs, and the player.
export { beginChordDrag, placeChord, type NewChord } from "./drag";
export { DeleteProgressionDialog, RenameProgressionDialog, SaveProgressionDialog } from "./dialogs";
export {
  barsUsed,
  moveBlock,
  placeNewBlock,
  readTimeline,
  resizeBlock,
  timelineModified,
  timelineReducer,
  trimBlocks,
  type TimelineAction,
  type TimelineBlock,
  type TimelineState,
} from "./model";
export {
  keepBar,
  progressionFrame,
  progressionPlayer,
  useProgressionPlayer,
  type ProgressionFrame,
  type ProgressionPlayerHandle,
} from "./player";
export { chordsScreenKey, progressionSettings } from "./playerSettings";
export {
  deleteProgression,
  justSavedProgression,
  openProgressionInEditor,
  progressionsQuery,
  renameProgression,
  saveTimeline,
  updateSaved,
  type OpenedProgression,
} from "./saved";
export { currentTimeline, setCurrentTimeline, timelineChange, timelineStore, useTimeline, type TimelineKind } from "./store";
export { progressionToShow, TimelineSection, type TimelineSectionProps } from "./TimelineSection";
export { progressionExerciseForm } from "../../features/playback/exercise";
