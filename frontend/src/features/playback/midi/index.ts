// A score as the engine will play it, through alphaTab's MIDI generator (see generate.ts).
export { buildPerformance } from "./generate";
