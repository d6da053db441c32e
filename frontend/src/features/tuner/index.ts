// The Tuner screen, and the tuning menu and the user's tunings the tabs screen's dialogs share.
export { TunerScreen } from "./TunerScreen";
export { TuningMenu, useUserTunings } from "../tunings";
