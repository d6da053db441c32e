// Opening a 6-track, 600-bar tab with chords, bends and let ring for playing: the performance,
// the plucks of its five guitar tracks, the engine piece and its JSON text, beside alphaTab's
// MIDI generator with its own MIDI-file handler over the same score (the floor the performance
// builder adds to). Opening to playing should stay under about one second.
import { midi } from "@coderline/alphatab";
import { bench, describe, vi } from "vitest";
import type { JsonRecord } from "../src/bridge/records";
import { wirePiece } from "../src/features/playback/engineClient";
import { scoreFromTex } from "../src/score/fixtures";
import { quietSettings } from "../src/score/settings";
import { buildEnginePiece } from "../src/features/playback/engineScore";
import { buildPerformance } from "../src/features/playback/midi";
import { buildPlucks } from "../src/features/playback/plucks";
import { toTabModel } from "../src/score/tabModel";

vi.mock("../src/bridge/bridge", () => ({ invoke: vi.fn(), invokeBytes: vi.fn(), listen: vi.fn() }));

function bigScore() {
  const bar = "(0.6{lr} 2.5{lr} 2.4{lr}).8 3.6.8 5.5{b (0 4)}.8 3.5{h}.8 5.4.8 7.4{b (0 2 4)}.8 (5.3{lr} 5.2{lr} 5.1{lr}).4";
  const bass = "0.4.4 3.4.4 5.3.4 3.3.4";
  const tracks: string[] = [];
  for (let t = 0; t < 5; t++)
    tracks.push(`\\track "Guitar ${t}" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . ${Array(600).fill(bar).join(" | ")}`);
  tracks.push(`\\track "Bass" \\staff {tabs} \\tuning (G2 D2 A1 E1) . ${Array(600).fill(bass).join(" | ")}`);
  return scoreFromTex(`\\title "Long Song" . ${tracks.join("\n")}`);
}

const score = bigScore();
const model = toTabModel(score);
const audible = new Set(score.tracks.map((t) => t.index));
const performance = buildPerformance(score, audible);
const guitars = [0, 1, 2, 3, 4];
const sampled = { model, slots: new Map(guitars.map((t) => [t, 0])), programs: new Map<number, number>() };
const built = buildEnginePiece(performance, sampled);
const named = JSON.stringify(built.piece);
const sent = JSON.stringify(wirePiece(built.piece as unknown as JsonRecord));
console.log(
  `engine piece: ${built.piece.events.length} events, ${built.piece.plucks.length} plucks, ${(sent.length / 1e6).toFixed(2)} MB of JSON as sent (${(named.length / 1e6).toFixed(2)} MB with named plucks)`,
);
const runs = { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 };

describe("a 600-bar, 6-track tab", () => {
  bench("buildPerformance", () => void buildPerformance(score, audible), runs);
  bench(
    "alphaTab MidiFileGenerator with its AlphaSynthMidiFileHandler (floor)",
    () => {
      const file = new midi.MidiFile();
      new midi.MidiFileGenerator(score, quietSettings(), new midi.AlphaSynthMidiFileHandler(file)).generate();
    },
    runs,
  );
  bench(
    "buildPlucks of the five guitar tracks",
    () => {
      for (const t of guitars) buildPlucks(model.tracks[t]!, model.masterBars, performance.passes, t * 2);
    },
    runs,
  );
  bench("buildEnginePiece, plucks reused", () => void buildEnginePiece(performance, sampled), runs);
  bench(
    "JSON text of the engine piece as sent",
    () => void JSON.stringify(wirePiece(built.piece as unknown as JsonRecord)),
    runs,
  );
  bench("JSON text with named plucks (direct form)", () => void JSON.stringify(built.piece), runs);
});
