// The Tuner screen, for the route table.
export { TunerScreen } from "./TunerScreen";
