// The songs of the notation corpus: each holds marks the drawing once got wrong or never drew, as
// alphaTex for the .gp files (written by alphaTab's exporter) and as our own Guitar Pro 5 songs.
import { gp7File, gpxFile, legacyFile, type LegacySong, scoreFromTex } from "../fixtures";

const guitar = `\\tuning (E4 B3 G3 D3 A2 E2)`;

// 32 bent sixteenths in one bar, their labels alternating "full" and "¾".
const wideBar = `\\title "Wide bar" .
\\track "Lead" \\staff {score tabs} ${guitar} .
\\ts (8 4) ${Array.from({ length: 32 }, (_, i) => `7.3{b (0 ${i % 2 ? 3 : 4})}.16`).join(" ")} |
\\ts (4 4) 5.2.4 7.2 8.2 7.2`;

const simile = `\\title "Simile" .
\\track "Rhythm" \\staff {score tabs} ${guitar} .
3.6.4 5.5 7.5 5.5 | \\simile simple r.1 | 0.4.8 2.4 3.4 2.4 0.3.2 | 2.3.2 0.3 |
\\simile firstOfDouble r.1 | \\simile secondOfDouble r.1 | (0.1 1.2 0.3 2.4 3.5).1`;

// Arcs over the top string, brushes, a key of four sharps, chord names on the first beat.
const edges = `\\title "Edges" .
\\track "Lead" \\staff {score tabs} ${guitar}
\\chord ("E" 0 0 1 2 2 0) \\chord ("A7" 0 2 0 2 0 x) .
\\ks E 0.1{t}.4{ch "E"} 0.1 3.1{h} 5.1 | 5.1{sl}.4 7.1{sl} 8.1 r | (0.1 0.2 1.3 2.4 2.5 0.6).2{bd ch "E"} (0.1 2.2 0.3 2.4 0.5).2{bu ch "A7"} |
\\ks Bb (0.1 0.2 1.3 2.4 2.5 0.6).2{ad} (0.1 0.2 1.3).2{au} | 12.1{t}.2 12.1.2`;

// Dynamics and hairpins, a seven-point bend (bend, release, bend again), a doubled full.
const dynamics = `\\title "Dynamics" .
\\track "Lead" \\staff {score tabs} ${guitar} .
5.3.4{dy pp cre} 7.3{cre} 8.3{dy mf} 7.3{dec} | 7.3.4{dy ff dec} 5.3{dec} 3.3{dy p} r |
7.3{b (0 4 4 0 0 4 4)}.1 | 7.3{b (0 4)}.2 7.3{b (0 4 4 0)}.2 | 9.2{be (0 0 15 4 30 4 45 2 60 0)}.1`;

// Forced beams over rests, mixed tuplets, hammers over a chord, a grace hammer-on, whammy dips.
const rhythm = `\\title "Rhythm" .
\\track "Lead" \\staff {score tabs} ${guitar} .
5.3.8{beam merge} r.8{beam merge} 7.3.8{beam merge} r.8{beam merge} 5.3.8 r.8 7.3.8 r.8 |
5.3.8{tu 3} 7.3.8{tu 3} 8.3.8{tu 3} 5.3.16{tu 5} 7.3.16{tu 5} 8.3.16{tu 5} 7.3.16{tu 5} 5.3.16{tu 5} 5.2.4 7.2.4 |
(5.1{h} 5.2{h} 5.3{h}).4 (7.1 7.2 7.3).4 (7.1{h} 7.2{h} 7.3{h}).4 (5.1 5.2 5.3).4 |
5.3{h}.16{gr} 7.3.4 0.6.8{tb (0 -4 0)} 0.6.8{tb (0 -4 0)} 0.6.8{tb (0 -2 0)} 0.6.8{tb (0 -8 0)} 0.6.8{tb (0 -4 0)} 0.6.8{tb (0 -2 0)}`;

// Every beat technique the model carries.
const techniques = `\\title "Techniques" .
\\track "Lead" \\staff {score tabs} ${guitar} .
12.1{nh}.4 5.2{ah}.4 7.3{ph}.4 9.4{th}.4 | 5.5{sh}.4 7.6{fh}.4 12.1.4{tt} 5.2.4{s} |
5.3.4{p} 7.3.4{f} 7.3.4{fo} 7.3.4{vs} | 7.3.4{waho} 7.3.4{wahc} (5.1 5.2 5.3).4{barre 5} (5.1 5.2 5.3).4{barre 5 half} |
(0.1 0.2 0.3).4{rasg ii} 0.6.4{glpt} 0.6.4{ds} 5.3.4{timer} | 5.3{turn}.4 5.3{iturn}.4 5.3{umordent}.4 5.3{lmordent}.4 |
5.3{lht}.4 5.3{psd}.4 5.3{string}.4 5.4{string}.4`;

const drums = `\\title "Drums" .
\\track "Kit" \\instrument percussion \\staff {score} \\articulation defaults .
(KickHit HiHatClosed).8 HiHatClosed (SnareHit HiHatClosed) HiHatClosed (KickHit HiHatClosed) (KickHit HiHatOpen) (SnareHit CrashHighHit) RideEdge |
HighFloorTomHit.8 LowTomHit MidTomHit HighTomHit SnareHit.4 (KickHit CrashHighHit).4`;

const lead = [40, 45, 50, 55, 59, 64];
const fret = (string: number, f: number, more = {}) => ({ string, fret: f, ...more });

// Guitar Pro 5: empty bars, dynamics, a seven-point bend, a hammer-on.
const legacy: LegacySong = {
  version: 5,
  title: "Old file",
  artist: "Corpus",
  tempo: 100,
  tracks: [{ name: "Lead", strings: lead }],
  bars: [
    {
      beats: [
        [
          { duration: 4, notes: [fret(3, 5, { dynamic: 2 })] },
          { duration: 4, notes: [fret(3, 7, { dynamic: 5 })] },
          { duration: 4, notes: [fret(3, 7, { dynamic: 7, hammer: true })] },
          { duration: 4, notes: [fret(3, 9)] },
        ],
      ],
    },
    { beats: [[{ duration: 4, notes: [], empty: true }]] },
    { beats: [[{ duration: 4, notes: [], empty: true }]] },
    { beats: [[{ duration: 4, notes: [], empty: true }]] },
    {
      beats: [
        [
          {
            duration: 1,
            notes: [
              fret(3, 7, {
                bend: [
                  [0, 0],
                  [10, 100],
                  [20, 100],
                  [30, 0],
                  [40, 0],
                  [50, 100],
                  [60, 100],
                ],
              }),
            ],
          },
        ],
      ],
    },
    { num: 3, den: 4, beats: [[{ duration: 4, notes: [], empty: true }]] },
    {
      num: 3,
      den: 4,
      beats: [
        [
          { duration: 4, notes: [fret(2, 5, { palmMute: true, dynamic: 8 })] },
          { duration: 4, notes: [fret(2, 5, { palmMute: true })] },
          {
            duration: 4,
            notes: [
              fret(2, 7, {
                bend: [
                  [0, 0],
                  [30, 50],
                  [60, 50],
                ],
              }),
            ],
          },
        ],
      ],
    },
  ],
};

export interface CorpusSong {
  // file name in this folder
  file: string;
  // what the song holds, for test names
  holds: string;
  build: () => Uint8Array;
}

const gp = (tex: string) => () => gp7File(scoreFromTex(tex));

export const corpusSongs: readonly CorpusSong[] = [
  { file: "wide-bar.gp", holds: "a bar of 32 bent sixteenths", build: gp(wideBar) },
  { file: "simile.gp", holds: "simile bars of both forms", build: gp(simile) },
  { file: "edges.gp", holds: "arcs on the top string, brushes, key signatures, chord names", build: gp(edges) },
  { file: "dynamics.gp", holds: "dynamics, hairpins, multi-point and doubled bends", build: gp(dynamics) },
  {
    file: "rhythm.gpx",
    holds: "forced beams, mixed tuplets, hammers, whammy dips",
    build: () => gpxFile(scoreFromTex(rhythm), [], true),
  },
  { file: "techniques.gp", holds: "every beat technique", build: gp(techniques) },
  { file: "drums.gp", holds: "a drum kit", build: gp(drums) },
  { file: "old-file.gp5", holds: "Guitar Pro 5 empty bars, dynamics and bends", build: () => legacyFile(legacy) },
  { file: "old-file.gp4", holds: "Guitar Pro 4 empty bars and bends", build: () => legacyFile({ ...legacy, version: 4 }) },
  { file: "old-file.gp3", holds: "Guitar Pro 3 empty bars", build: () => legacyFile({ ...legacy, version: 3 }) },
];
