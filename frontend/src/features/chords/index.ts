// The Chords screen, and what a problem report takes from it.
export { ChordsScreen } from "./ChordsScreen";
export { chordsReportContext, type ChordsReportContext } from "./reportContext";
export { patchChordsScreen, showProgression } from "./screenState";
