// What the tabs screen uses of the notation: the score, its playback cursor, its zoom and the
// problems a file can have.
export { BarCaret } from "./BarCaret";
export type { Pass } from "./cursor";
export type { Line } from "./elements";
export type { Notation } from "./layout";
export { PlaybackCursor, type SelectEvent } from "./PlaybackCursor";
export { problemKind, tabFileProblem, type TabFileProblem } from "./problems";
export { TabScore } from "./TabScore";
export { warmUpLayout } from "./warmUp";
export { nextZoom, useTabZoom, zoomLimits, zoomMenu } from "./useTabZoom";
