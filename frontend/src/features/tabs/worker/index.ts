// What the shell uses of the tab worker: starting one ahead while a screen that opens tabs loads.
export { warmTabWorker } from "../../playback/tab/worker/warmWorker";
