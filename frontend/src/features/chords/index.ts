// The Chords screen (it gives a problem report its progression while it is shown).
export { ChordsScreen } from "./ChordsScreen";
export type { ChordsReportContext } from "./reportContext";
export { patchChordsScreen, showProgression } from "./screenState";
