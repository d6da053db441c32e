// The Progress screen, and the period it opens on, which Today's practice tile sets.
export { progressPeriod } from "./period";
export { ProgressScreen } from "./ProgressScreen";
