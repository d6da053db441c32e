// Playing a file in another tuning: the tuning rows of a file's details, and the retune buttons
// under them with the "Change Tuning" dialog.
export { RetuneButtons } from "./RetuneButtons";
export { retunedTrack, tuningRows, type DetailsLine, type DetailsRow, type RetunedTrack } from "./tuningRows";
