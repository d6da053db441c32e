import { describe, expect, it, vi } from "vitest";
import { gp7File, scoreFromTex } from "../../../score/fixtures";
import { readGuitarPro } from "../../../score/guitarPro";
import { applyRetune, placeNotesOnTuning, readTabRetuned, retuneTrackInfos, retuneWays } from "./retune";
import { detectSongKey, keySignatureFor, transposeChordName, transposeKeySignature } from "./songKey";

vi.mock("../../../bridge/bridge", async () => (await import("../../../test/backend")).bridgeMock());

const eStandard = [40, 45, 50, 55, 59, 64];
const dropD = [38, 45, 50, 55, 59, 64];
const eFlat = eStandard.map((s) => s - 1);
const fStandard = eStandard.map((s) => s + 1);
const sevenString = [35, ...eStandard];

const guitar = (body: string, tuning = "E4 B3 G3 D3 A2 E2") =>
  scoreFromTex(`\\track "G" \\staff {tabs} \\tuning (${tuning}) . ${body}`);
const placed = (body: string, strings: number[], tuning?: string) =>
  placeNotesOnTuning(retuneTrackInfos(guitar(body, tuning))[0]!, { strings, capo: 0 }, 0);
const spots = (p: ReturnType<typeof placed>) => p.notes.map((n) => (n ? [n.string, n.fret, n.moved] : null));

describe("placing notes on another tuning", () => {
  it("drop D: the lowest string plays two frets higher, the others keep their frets", () => {
    const p = placed("0.6.4 3.6.4 2.5.4 0.1.4", dropD);
    expect(spots(p)).toEqual([
      [0, 2, null],
      [0, 5, null],
      [1, 2, null],
      [5, 0, null],
    ]);
    expect(p.counts).toEqual({ up: 0, down: 0, out: 0 });
  });

  it("F standard: the open low E lies below every string and sounds an octave higher, as low as it can", () => {
    const p = placed("0.6.4 1.6.4", fStandard);
    expect(spots(p)).toEqual([
      [2, 1, "up"],
      [0, 0, null],
    ]);
    expect(p.counts).toEqual({ up: 1, down: 0, out: 0 });
  });

  it("keeps the top six strings of a seven-string tuning, and finds room for a seven-string part on six", () => {
    expect(spots(placed("0.6.4 0.1.4", sevenString))).toEqual([
      [1, 0, null],
      [6, 0, null],
    ]);
    const down = placed("0.7.4 5.7.4 0.1.4", eStandard, "E4 B3 G3 D3 A2 E2 B1");
    expect(spots(down)).toEqual([
      [1, 2, "up"],
      [0, 0, null],
      [5, 0, null],
    ]);
    expect(down.counts.up).toBe(1);
  });

  it("gives the second of two notes that meet on one string another string", () => {
    // 5 on the A string and 0 on the low E sound 45 and 40; on drop D both want the lowest string
    const p = placed("(7.6 0.5).4", dropD);
    expect(spots(p)).toEqual([
      [0, 9, null],
      [1, 0, null],
    ]);
    const clash = placed("(5.6 0.5).4", [45, 45, 50, 55, 59, 64]);
    expect(
      clash.notes
        .filter((n) => n !== null)
        .map((n) => n!.string)
        .sort(),
    ).toEqual([0, 1]);
  });

  it("moves a tied chain as a whole and leaves its tied notes out of the counts", () => {
    const p = placed("0.6.2 0.6{-}.2 | 0.6{-}.1", fStandard);
    expect(spots(p)).toEqual([
      [2, 1, "up"],
      [2, 1, "up"],
      [2, 1, "up"],
    ]);
    expect(p.counts).toEqual({ up: 1, down: 0, out: 0 });
  });

  it("keeps a dead note's fret on its own string", () => {
    expect(spots(placed("x.6.4 x.1.4", dropD))).toEqual([
      [0, 0, null],
      [5, 0, null],
    ]);
  });

  it("leaves out a note that finds no free string", () => {
    const p = placeNotesOnTuning(retuneTrackInfos(guitar("(0.6 0.5 0.4).4"))[0]!, { strings: [40, 45], capo: 0 }, 0);
    expect(p.counts.out).toBeGreaterThan(0);
  });
});

describe("ways to retune", () => {
  const tracks = retuneTrackInfos(guitar("0.6.4 3.6.4 2.5.4 12.1.4"));
  const ways = (strings: number[], capo = 0) => retuneWays(tracks, 0, { strings, capo }).map((w) => [w.kind, w.shift, w.counts]);

  it("offers what each target tuning allows", () => {
    const none = { up: 0, down: 0, out: 0 };
    expect(ways(eStandard)).toEqual([["original", 0, none]]);
    expect(ways(dropD)).toEqual([["samePitch", 0, none]]);
    expect(ways(eFlat)).toEqual([
      ["sameFrets", -1, none],
      ["samePitch", 0, none],
    ]);
    expect(ways(fStandard)).toEqual([
      ["sameFrets", 1, none],
      ["samePitch", 0, { up: 1, down: 0, out: 0 }],
    ]);
    // a capo of 1 on F standard: nothing sounds the same, every string a step higher than E
    expect(ways(eStandard, 1)[0]).toEqual(["sameFrets", 1, none]);
    // tuned a half step up unevenly: the open low E no longer fits, so the tab moves up to fit
    expect(ways([41, 45, 50, 55, 59, 64])).toEqual([
      ["samePitch", 0, { up: 1, down: 0, out: 0 }],
      ["movedToFit", 1, none],
    ]);
  });
});

describe("applying a retune", () => {
  const song = `\\track "G" \\staff {score tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
\\ks D 0.4.4 {ch "D/F#"} 2.3.4 3.2.4 2.1.4 | 0.4.4 4.3.4 5.2.4 2.1.4 | 0.6.1`;

  it("moves a tab in D major up a whole step into E major, key signatures and chords with it", () => {
    const { score, model, plan } = applyRetune(scoreFromTex(song), { track: 0, strings: eStandard, capo: 0, shift: 2 });
    expect(plan!.tracks[0]).toMatchObject({ kind: "placed", counts: { up: 0, down: 0, out: 0 } });
    expect(model.tracks[0]!.bars.map((b) => b.key)).toEqual([4, 4, 4]);
    expect(score.tracks[0]!.staves[0]!.chords!.values().next().value!.name).toBe("E/G#");
    expect(model.tracks[0]!.bars[0]!.voices[0]!.beats[0]!.chord).toBe("E/G#");
    const first = model.tracks[0]!.bars[0]!.voices[0]!.beats[0]!.notes[0]!;
    expect([first.string, first.fret]).toEqual([2, 2]);
  });

  it("marks the notes it moved by an octave, and reads the file again when the retune can't apply", async () => {
    const bytes = gp7File(scoreFromTex(`\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) . 0.6.4 0.6.4 3.6.2`));
    const read = () => readGuitarPro(bytes);
    const retuned = await readTabRetuned(read, { track: 0, strings: fStandard, capo: 0, shift: 0 });
    expect(retuned.model.tracks[0]!.strings).toEqual(fStandard);
    expect(retuned.model.tracks[0]!.bars[0]!.voices[0]!.beats.map((b) => b.notes[0]!.moved)).toEqual(["up", "up", null]);
    const missing = await readTabRetuned(read, { track: 5, strings: fStandard, capo: 0, shift: 0 });
    expect(missing.plan).toBeNull();
    expect(missing.model.tracks[0]!.strings).toEqual(eStandard);
  });
});

describe("key and spelling", () => {
  it("names signatures and moves them with the tonic", () => {
    const cases: [number, boolean, number][] = [
      [0, false, 0],
      [2, false, 2],
      [5, false, -1],
      [9, true, 0],
      [4, true, 1],
      [6, false, 6],
      [3, true, -6],
      [10, false, -2],
    ];
    for (const [root, minor, sig] of cases) expect(keySignatureFor(root, minor), `${root} ${minor}`).toBe(sig);
    expect(transposeKeySignature(2, false, 2)).toBe(4);
    expect(transposeKeySignature(0, true, -2)).toBe(-2);
    expect(transposeChordName("D/F#", 2, false)).toBe("E/G#");
    expect(transposeChordName("Bbm7", 1, false)).toBe("Bm7");
    expect(transposeChordName("C", 1, true)).toBe("Db");
    expect(transposeChordName("N.C.", 3, false)).toBe("N.C.");
    // a bass among the chord's tones is spelled as the moved chord's inversion, another from the names
    expect(transposeChordName("Db/F", 1, false)).toBe("D/F#");
    expect(transposeChordName("Am/G", 2, true)).toBe("Bm/A");
    expect(transposeChordName("C7/Bb", 3, true)).toBe("Eb7/Db");
  });

  it("calls roots and fifths alone power chords, and finds a major key", () => {
    const power = detectSongKey(guitar("(0.6 2.5).4 (0.6 2.5).4 (2.5 2.4).4 (0.6 2.5).4"))!;
    expect([power.key, power.major, power.scale, power.fit]).toEqual(["E", null, "Power chords (R 5)", null]);
    const major = detectSongKey(guitar("3.5.4 2.4.4 0.3.4 1.2.4 | 0.2.4 2.3.4 3.5.2 | (3.5 2.4 0.3 1.2 0.1).1"))!;
    expect(major.key).toBe("C major");
    expect(typeof major.scale === "string" ? major.scale : major.scale.id).toBe("ionian");
    expect(major.guitar).toEqual({ strings: eStandard, capo: 0 });
    expect(detectSongKey(guitar("r.1"))).toBeNull();
  });
});
