// The "Pick a Scale" dialog, and the scale facts it searches by, which the Scales screen also shows.
export { ScalePicker } from "./ScalePicker";
export {
  chordScaleOf,
  comparison,
  comparisonSentence,
  numeralOfChord,
  scaleChords,
  scaleSearch,
  shortName,
  type Comparison,
  type ComparisonColumn,
  type DegreeChords,
  type FoundScale,
} from "./scaleTheory";
