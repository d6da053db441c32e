// What the boot, the shell and the restart prompt use of the playback at start: the sound packs'
// feeds, whether anything sounds, and a tab worker started ahead while a screen that opens tabs
// loads. Its own face, so that the first chunk leaves the players, their controls and the chord
// tables to the screens that play.
export { followBeatsKit, refetchPacks } from "../packs";
export { useSomethingSounding } from "../sounding";
export { warmTabWorker } from "../tab/worker/warmWorker";
