import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetLogFold } from "../services/log";
import { backend, resetBackend } from "../test/backend";
import { gp7File, gpxFile, legacyFile, scoreFromTex, type LegacySong } from "./fixtures";
import {
  NotGuitarProError,
  importScoreWith,
  nameFromFileName,
  readGuitarPro,
  tabFileKind,
  textEncodingSample,
  titleAndArtist,
} from "./guitarPro";
import { toTabModel } from "./tabModel";

vi.mock("../bridge/bridge", async () => (await import("../test/backend")).bridgeMock());

const guitar = [40, 45, 50, 55, 59, 64];

// Four bars: a repeat over bars 1-2 played three times, then endings 1 and 2.
function legacySong(version: 3 | 4 | 5, extra: Partial<LegacySong> = {}): LegacySong {
  const riff = [
    { duration: 4, notes: [{ string: 0, fret: 3 }] },
    { duration: 2, notes: [] },
    { duration: 4, notes: [{ string: 5, fret: 0 }] },
  ];
  const drums = [{ duration: 1, notes: [{ string: 0, fret: 36 }] }];
  return {
    version,
    title: "Song",
    artist: "Band",
    tempo: 96,
    tracks: [
      { name: "Guitar", strings: guitar },
      { name: "Drums", strings: [0, 0, 0, 0, 0, 0], percussion: true, program: 0 },
    ],
    bars: [
      { repeatStart: true, beats: [riff, drums] },
      { repeatClose: 3, beats: [riff, drums] },
      { endings: version === 5 ? 0b1 : 1, beats: [riff, drums], marker: "Verse" },
      { endings: version === 5 ? 0b10 : 2, beats: [riff, drums] },
    ],
    ...extra,
  };
}

const texSong = `\\title "Héllo" \\artist "Bänd" \\tempo 120 .
\\track "Lead" \\staff {tabs} \\tuning E4 B3 G3 D3 A2 E2 .
\\ro 3.6.4 0.1.4 5.3.2 | \\rc 3 3.6.1 | \\ae 1 0.2.1 | \\ae 2 0.3.1 |
\\track "Bass" \\staff {tabs} \\tuning G2 D2 A1 E1 .
0.4.1 | 1.4.1 | 2.4.1 | 3.4.1 |
\\track "Kit" \\instrument percussion \\staff {score} \\articulation defaults .
(KickHit).4 (SnareHit).4 r.2 | r.1 | r.1 | r.1`;

describe("readGuitarPro", () => {
  beforeEach(() => {
    resetBackend();
    resetLogFold();
  });

  it("reads every Guitar Pro version with its texts, tracks, tunings, repeats and drums", async () => {
    const score = scoreFromTex(texSong);
    const files: [string, Uint8Array][] = [
      ["gp3", legacyFile(legacySong(3))],
      ["gp4", legacyFile(legacySong(4))],
      ["gp5", legacyFile(legacySong(5))],
      ["gpx (BCFS)", gpxFile(score, [], false)],
      ["gpx (BCFZ)", gpxFile(score, [], true)],
      ["gp", gp7File(score)],
    ];
    for (const [kind, bytes] of files) {
      const read = await readGuitarPro(bytes, async () => "windows-1252");
      const model = toTabModel(read);
      const legacy = kind.startsWith("gp3") || kind.startsWith("gp4") || kind.startsWith("gp5");
      expect(read.title, kind).toBe(legacy ? "Song" : "Héllo");
      expect(read.artist, kind).toBe(legacy ? "Band" : "Bänd");
      expect(model.tracks[0]!.strings, kind).toEqual(guitar);
      expect(
        model.masterBars.map((b) => [b.repeatStart, b.repeatCount, b.endings]),
        kind,
      ).toEqual([
        [true, 0, []],
        [false, 3, []],
        [false, 0, [1]],
        [false, 0, [2]],
      ]);
      const drums = model.tracks.at(-1)!;
      expect(drums.percussion, kind).toBe(true);
      expect(drums.strings, kind).toEqual([]);
      const hit = drums.bars[0]!.voices[0]!.beats[0]!.notes[0]!;
      expect(hit.drum, kind).not.toBeNull();
      expect(hit.string, kind).toBe(-2);
      expect(model.tracks[0]!.bars[0]!.voices[0]!.beats[0]!.notes[0]!.drum, kind).toBeNull();
    }
  });

  it("asks the back end for the encoding of a Guitar Pro 5 file's texts and reads it again", async () => {
    const bytes = legacyFile({
      ...legacySong(5),
      title: "Группа крови",
      artist: "Кино",
      encoding: "windows-1251",
    });
    const guess = vi.fn(async (sample: Uint8Array) => (sample.length > 0 ? "windows-1251" : "UTF-8"));
    const score = await readGuitarPro(bytes, guess);
    expect(guess).toHaveBeenCalledTimes(1);
    // the texts as the file stored them, joined by line feeds
    expect(Array.from(guess.mock.calls[0]![0])).toEqual([
      0xc3, 0xf0, 0xf3, 0xef, 0xef, 0xe0, 0x20, 0xea, 0xf0, 0xee, 0xe2, 0xe8, 10, 0xca, 0xe8, 0xed, 0xee,
    ]);
    expect([score.title, score.artist]).toEqual(["Группа крови", "Кино"]);
  });

  it("keeps the first reading when the guess fails, says windows-1252 or names what can't be decoded", async () => {
    const bytes = legacyFile({ ...legacySong(5), title: "Déjà vu" });
    const log = () => backend.callsOf("plugin:log|log").map((c) => c.message);
    const cases: [() => Promise<string>, string | undefined][] = [
      [async () => Promise.reject("no detector"), "tab text not told, read as windows-1252: no detector"],
      [async () => "windows-1252", undefined],
      [async () => "x-no-such-code", "tab text told as x-no-such-code, which cannot be decoded here; read as windows-1252"],
    ];
    for (const [guess, warning] of cases) {
      resetBackend();
      resetLogFold();
      const score = await readGuitarPro(bytes, guess);
      expect(score.title).toBe("Déjà vu");
      if (warning) expect(log()).toContain(warning);
    }
  });

  it("never asks for an encoding of a Guitar Pro 6-8 file or of ASCII texts", async () => {
    const guess = vi.fn(async () => "windows-1251");
    await readGuitarPro(gp7File(scoreFromTex(texSong)), guess);
    await readGuitarPro(legacyFile(legacySong(5)), guess);
    expect(guess).not.toHaveBeenCalled();
  });

  it("refuses MusicXML, cut-off, empty and garbled files", async () => {
    const gp5 = legacyFile(legacySong(5));
    const gp7 = gp7File(scoreFromTex(texSong));
    const musicXml = new TextEncoder().encode(
      '<?xml version="1.0"?><score-partwise version="3.1"><part-list><score-part id="P1"><part-name>G</part-name></score-part></part-list><part id="P1"><measure number="1"/></part></score-partwise>',
    );
    const garbled = Uint8Array.from({ length: 4000 }, (_, i) => (i * 7919) % 251);
    for (const [name, bytes] of [
      ["MusicXML", musicXml],
      ["GP5 cut in half", gp5.subarray(0, Math.floor(gp5.length / 2))],
      ["GP5 cut before its last beat", gp5.subarray(0, gp5.length - 3)],
      ["GP7 cut in half", gp7.subarray(0, Math.floor(gp7.length / 2))],
      ["empty", new Uint8Array()],
      ["garbled", garbled],
    ] as const) {
      await expect(
        readGuitarPro(bytes, async () => "windows-1252"),
        name,
      ).rejects.toBeInstanceOf(NotGuitarProError);
    }
    expect(() => importScoreWith(new Uint8Array(), "windows-1252")).toThrow("not a Guitar Pro file Quavelin can read");
  });

  it("gives drum articulations without a key the key of their name, and leaves one song tempo", () => {
    const { score } = importScoreWith(legacyFile(legacySong(5)), "windows-1252");
    expect(score.masterBars[0]!.tempoAutomations.map((a) => [a.value, a.isLinear])).toEqual([[96, false]]);
    const kit = scoreFromTex(texSong);
    const [kick, snare] = kit.tracks[2]!.percussionArticulations;
    Object.assign(kick!, { elementType: "Kick Drum", outputMidiNumber: 0 });
    Object.assign(snare!, { elementType: "Mystery", outputMidiNumber: -1 });
    const read = importScoreWith(gp7File(kit), "utf-8").score;
    expect(read.tracks[2]!.percussionArticulations.map((a) => a.outputMidiNumber)).toEqual([36, 38]);
  });
});

describe("sample, names and kinds", () => {
  it("builds the encoding sample from non-ASCII texts only, within 64 KiB", () => {
    const score = scoreFromTex(`\\title "Ünïcode" \\artist "plain" .
\\track "Gïtar" .
0.6.4 {txt "Ça"} | \\section "Ré" 0.6.4`);
    expect(Array.from(textEncodingSample(score)!)).toEqual([
      0xdc, 0x6e, 0xef, 0x63, 0x6f, 0x64, 0x65, 10, 0x52, 0xe9, 10, 0x47, 0xef, 0x74, 0x61, 0x72, 10, 0xc7, 0x61,
    ]);
    score.title = "é".repeat(70000);
    expect(textEncodingSample(score)!.length).toBeLessThan(65536);
    expect(textEncodingSample(scoreFromTex(`\\title "ASCII" . 0.6.4`))).toBeNull();
  });

  it("takes the title and artist from the score, else from the file name", () => {
    const blank = scoreFromTex(". 0.6.4");
    blank.title = "  ";
    blank.artist = "";
    expect(titleAndArtist(blank, "Some Band - Some Song (Live).gp5")).toEqual({ title: "Some Song", artist: "Some Band" });
    expect(titleAndArtist(blank, "Song.gp5")).toEqual({ title: "Song", artist: "" });
    expect(titleAndArtist(blank, ".gp5")).toEqual({ title: ".gp5", artist: "" });
    const named = scoreFromTex(`\\title " Real " \\artist "Them" . 0.6.4`);
    expect(titleAndArtist(named, "X - Y.gp")).toEqual({ title: "Real", artist: "Them" });
    expect(nameFromFileName("No dash.gp5")).toBeNull();
    expect(nameFromFileName(" - Title.gp5")).toBeNull();
    expect(nameFromFileName("A - B (x) (y).gp5")).toEqual({ artist: "A", title: "B (x)" });
  });

  it("tells the kind of a tab file by its extension", () => {
    const cases: [string, string][] = [
      ["/m/Song.GP5", "gp5"],
      ["C:\\m\\a.gpx", "gpx"],
      ["/m/a.b.gp", "gp"],
      ["/m/.gp5", "other"],
      ["/m/song.txt", "other"],
      ["/m/gp5", "other"],
      ["/m/x.gp3", "gp3"],
      ["x.gp4", "gp4"],
    ];
    for (const [path, kind] of cases) expect(tabFileKind(path), path).toBe(kind);
  });
});
