// The chord picker: the searchable grid of chord tiles, the "Pick a Chord" dialog, the chord list
// of a chord-change exercise, and hearing a voicing.
export { arpeggioNotes, playChord, strumNotes, type ChordPlay } from "./chordAudition";
export { ChordList, chordListLimit, type ChordListAction, type ChordListProps } from "./ChordList";
export { ChordPickerBody, type ChordPickerBodyProps } from "./ChordPickerBody";
export { ChordTile, type ChordTileProps, type PickedTile } from "./ChordTile";
export {
  chordGroupsFor,
  chordMatches,
  chordPickerGroups,
  pickerMatches,
  readChordText,
  searchChords,
  type ChordGroupList,
  type PickerGroup,
  type PickerGroups,
  type PickerRoot,
} from "./chordSearch";
export { followedGroup, gridMove } from "./gridMove";
export { PickChordDialog, type PickChordDialogProps } from "./PickChordDialog";
