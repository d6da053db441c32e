// The Scales screen, the way a tab's scale link opens it, and the fretboard other screens draw.
export { Fretboard, FretboardFrame, fretX, MarksFretboard, stringY, type FretMark } from "./Fretboard";
export { openInScales } from "./openInScales";
export { ScalePicker } from "./ScalePicker";
export { ScalesScreen } from "./ScalesScreen";
export {
  fretboardDots,
  positionCount,
  positionShapes,
  scalePositions,
  type FretboardDot,
  type ScalePosition,
  type ShapeKind,
} from "./positions";
