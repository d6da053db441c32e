// The metronome screen, for the route table.
export { MetronomeScreen } from "./MetronomeScreen";
