// Reading a 600-bar, 6-track Guitar Pro file into the tab model, beside alphaTab's own ScoreLoader
// on the same bytes: the floor that the reader's checks and the model are added to.
import { importer } from "@coderline/alphatab";
import { bench, describe, vi } from "vitest";
import { gp7File, scoreFromTex } from "../src/score/fixtures";
import { quietSettings } from "../src/score/settings";
import { readGuitarPro } from "../src/score/guitarPro";
import { toTabModel } from "../src/score/tabModel";

vi.mock("../src/bridge/bridge", () => ({ invoke: vi.fn(), invokeBytes: vi.fn(), listen: vi.fn() }));

function bigSong(): Uint8Array {
  const bar = "0.6.8 3.6.8 5.5.8 3.5{h}.8 5.4.8 7.4.8 (5.3 5.2).4";
  const bass = "0.4.4 3.4.4 5.3.4 3.3.4";
  const tracks: string[] = [];
  for (let t = 0; t < 5; t++)
    tracks.push(
      `\\track "Guitar ${t}" \\staff {score tabs} \\tuning (E4 B3 G3 D3 A2 E2) . ${Array(600)
        .fill(t === 4 ? bass : bar)
        .join(" | ")}`,
    );
  tracks.push(`\\track "Bass" \\staff {tabs} \\tuning (G2 D2 A1 E1) . ${Array(600).fill(bass).join(" | ")}`);
  return gp7File(scoreFromTex(`\\title "Long Song" . ${tracks.join("\n")}`));
}

const bytes = bigSong();
const runs = { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 };

describe("a 600-bar, 6-track .gp file", () => {
  bench(
    "readGuitarPro + toTabModel",
    async () => {
      toTabModel(await readGuitarPro(bytes));
    },
    runs,
  );
  bench(
    "alphaTab ScoreLoader.loadScoreFromBytes (floor)",
    () => {
      importer.ScoreLoader.loadScoreFromBytes(bytes, quietSettings());
    },
    runs,
  );
});
