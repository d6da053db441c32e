// The Scales screen, the way a tab's scale link opens it, and the fretboard other screens draw.
export { Fretboard, FretboardFrame, fretX, MarksFretboard, stringY, type FretMark } from "../../widgets/Fretboard";
export { openInScales } from "../tabs/openInScales";
export { ScalePicker } from "../../widgets/scalePicker/ScalePicker";
export { ScalesScreen } from "./ScalesScreen";
export {
  fretboardDots,
  positionCount,
  positionShapes,
  scalePositions,
  type FretboardDot,
  type ScalePosition,
  type ShapeKind,
} from "../../theory/positions";
