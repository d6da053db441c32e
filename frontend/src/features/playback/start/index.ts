// What the boot, the shell and the restart prompt use of the playback at start: the sound packs'
// feeds and whether anything sounds. Its own face, so that the first chunk leaves the players, their
// controls and the chord tables to the screens that play.
export { followBeatsKit, refetchPacks } from "../packs";
export { useSomethingSounding } from "../sounding";
