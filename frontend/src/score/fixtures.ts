// Real Guitar Pro files made in memory for the tests and benchmarks: .gp through alphaTab's own
// exporter (with a stylesheet of ours), .gpx as a BCFS or BCFZ container around the same score,
// and Guitar Pro 3 to 5 through a small writer of ours, so texts can be stored in any code page.
import { exporter, importer, type model } from "@coderline/alphatab";
import { unzipSync, zipSync } from "fflate";
import { quietSettings } from "./settings";

type Score = model.Score;

export function scoreFromTex(tex: string): Score {
  return importer.ScoreLoader.loadAlphaTex(tex, quietSettings());
}

export type SheetValue = boolean | number | string;

export function binaryStylesheet(entries: [string, SheetValue][]): Uint8Array {
  const out: number[] = [];
  const int32 = (v: number) => out.push((v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255);
  const utf8 = (s: string) => Array.from(new TextEncoder().encode(s));
  int32(entries.length);
  for (const [name, value] of entries) {
    const key = utf8(name);
    out.push(key.length, ...key);
    if (typeof value === "boolean") out.push(0, value ? 1 : 0);
    else if (typeof value === "number") {
      out.push(1);
      int32(value);
    } else {
      const bytes = utf8(value);
      out.push(3, (bytes.length >> 8) & 255, bytes.length & 255, ...bytes);
    }
  }
  return Uint8Array.from(out);
}

// A .gp file of the score; with entries, its BinaryStylesheet is ours.
export function gp7File(score: Score, entries?: [string, SheetValue][]): Uint8Array {
  const bytes = new exporter.Gp7Exporter().export(score, quietSettings());
  if (!entries) return bytes;
  const files = unzipSync(bytes);
  files["Content/BinaryStylesheet"] = binaryStylesheet(entries) as Uint8Array<ArrayBuffer>;
  return zipSync(files);
}

function le32(v: number): number[] {
  return [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
}

// The BCFS file system: sector 0 unused, then per file one header sector and its data sectors.
function bcfs(files: [string, Uint8Array][]): Uint8Array {
  const sector = 4096;
  const sectors: Uint8Array[] = [new Uint8Array(sector)];
  for (const [name, data] of files) {
    const head = new Uint8Array(sector);
    head.set(le32(2), 0);
    for (let i = 0; i < name.length; i++) head[4 + i] = name.charCodeAt(i);
    head.set(le32(data.length), 140);
    const first = sectors.length + 1;
    const count = Math.ceil(data.length / sector);
    for (let k = 0; k < count; k++) head.set(le32(first + k), 148 + 4 * k);
    sectors.push(head);
    for (let k = 0; k < count; k++) {
      const s = new Uint8Array(sector);
      s.set(data.subarray(k * sector, (k + 1) * sector));
      sectors.push(s);
    }
  }
  const body = new Uint8Array(sectors.length * sector);
  sectors.forEach((s, i) => body.set(s, i * sector));
  return body;
}

// The GPX compression with literal runs only: flag bit 0, a 2-bit run length (low bit first),
// then the bytes.
function bcfzCompress(data: Uint8Array): Uint8Array {
  const bits: number[] = [];
  const push = (v: number, n: number, reversed: boolean) => {
    for (let i = 0; i < n; i++) bits.push(reversed ? (v >> i) & 1 : (v >> (n - 1 - i)) & 1);
  };
  for (let i = 0; i < data.length; i += 3) {
    const run = Math.min(3, data.length - i);
    bits.push(0);
    push(run, 2, true);
    for (let k = 0; k < run; k++) push(data[i + k]!, 8, false);
  }
  const out = new Uint8Array(8 + Math.ceil(bits.length / 8));
  out.set([66, 67, 70, 90], 0);
  out.set(le32(data.length), 4);
  bits.forEach((b, i) => {
    if (b) out[8 + (i >> 3)]! |= 0x80 >> (i & 7);
  });
  return out;
}

export function gpxFile(score: Score, entries: [string, SheetValue][], compressed: boolean): Uint8Array {
  const gpif = unzipSync(new exporter.Gp7Exporter().export(score, quietSettings()))["Content/score.gpif"]!;
  const fs = bcfs([
    ["score.gpif", gpif],
    ["BinaryStylesheet", binaryStylesheet(entries)],
  ]);
  const withHeader = new Uint8Array(4 + fs.length);
  withHeader.set([66, 67, 70, 83], 0);
  withHeader.set(fs, 4);
  return compressed ? bcfzCompress(withHeader) : withHeader;
}

// ---- Guitar Pro 3 to 5 ----

export interface LegacyNote {
  string: number; // 0 = lowest
  fret: number;
  tied?: boolean;
  dead?: boolean;
  // 1 (ppp) to 8 (fff)
  dynamic?: number;
  // points as [offset 0..60, value with 100 a full (whole-tone) bend]
  bend?: [number, number][];
  hammer?: boolean;
  palmMute?: boolean;
}
export interface LegacyBeat {
  duration: number; // 1, 2, 4, 8, 16
  notes: LegacyNote[];
  text?: string;
  // the lone beat Guitar Pro 3 to 5 store in a bar left empty
  empty?: boolean;
}
export interface LegacyBar {
  num?: number;
  den?: number;
  repeatStart?: boolean;
  repeatClose?: number; // plays
  endings?: number; // mask, Guitar Pro 5; Guitar Pro 3-4 store a count
  marker?: string;
  beats: LegacyBeat[][]; // per track
}
export interface LegacyTrack {
  name: string;
  strings: number[]; // lowest first
  percussion?: boolean;
  program?: number;
  capo?: number;
}
export interface LegacySong {
  version: 3 | 4 | 5;
  title: string;
  artist: string;
  album?: string;
  tempo: number;
  tracks: LegacyTrack[];
  bars: LegacyBar[];
  // Code page of the texts: "utf-8" or one the web view's decoder knows both ways.
  encoding?: string;
}

function encoder(label: string): (s: string) => number[] {
  if (label === "utf-8") return (s) => Array.from(new TextEncoder().encode(s));
  const decoder = new TextDecoder(label);
  const table = new Map<string, number>();
  for (let b = 255; b >= 0; b--) table.set(decoder.decode(Uint8Array.of(b)), b);
  return (s) => Array.from(s, (ch) => table.get(ch) ?? 63);
}

const durations: Record<number, number> = { 1: -2, 2: -1, 4: 0, 8: 1, 16: 2, 32: 3, 64: 4 };

export function legacyFile(song: LegacySong): Uint8Array {
  const v = song.version;
  const enc = encoder(song.encoding ?? "windows-1252");
  const out: number[] = [];
  const byte = (b: number) => out.push(b & 255);
  const int32 = (n: number) => out.push(...le32(n));
  const int16 = (n: number) => out.push(n & 255, (n >> 8) & 255);
  const fixed = (s: string, length: number) => {
    const b = enc(s).slice(0, length);
    byte(b.length);
    out.push(...b, ...new Array(length - b.length).fill(0));
  };
  const intUnused = (s: string) => {
    const b = enc(s);
    int32(b.length + 1);
    byte(b.length);
    out.push(...b);
  };
  const intByte = (s: string) => {
    const b = enc(s);
    int32(b.length + 1);
    byte(b.length);
    out.push(...b);
  };

  fixed(`FICHIER GUITAR PRO ${v === 3 ? "v3.00" : v === 4 ? "v4.06" : "v5.00"}`, 30);
  for (const s of [song.title, "", song.artist, song.album ?? "", "", ...(v === 5 ? [""] : []), "", "", ""]) intUnused(s);
  int32(0); // notice lines
  if (v < 5) byte(0); // triplet feel
  if (v >= 4) {
    int32(0);
    for (let i = 0; i < 5; i++) {
      int32(0);
      int32(0);
    }
  }
  if (v === 5) {
    out.push(...new Array(28).fill(0));
    int16(0);
    for (let i = 0; i < 10; i++) intByte("");
    intByte(""); // tempo text
  }
  int32(song.tempo);
  int32(0); // key
  if (v >= 4) byte(0);
  for (let i = 0; i < 64; i++) {
    const t = song.tracks.findIndex((_, k) => k === Math.floor(i / 2));
    int32(i % 2 === 0 && t >= 0 ? (song.tracks[t]!.program ?? 25) : 0);
    byte(100);
    byte(64);
    out.push(0, 0, 0, 0, 0, 0);
  }
  if (v === 5) {
    for (let i = 0; i < 19; i++) int16(-1);
    int32(0);
  }
  int32(song.bars.length);
  int32(song.tracks.length);
  song.bars.forEach((bar, i) => {
    const prev = song.bars[i - 1];
    let flags = 0;
    const num = bar.num ?? 4;
    const den = bar.den ?? 4;
    if (i === 0 || num !== (prev?.num ?? 4)) flags |= 1;
    if (i === 0 || den !== (prev?.den ?? 4)) flags |= 2;
    if (bar.repeatStart) flags |= 4;
    if (bar.repeatClose) flags |= 8;
    if (bar.endings) flags |= 16;
    if (bar.marker) flags |= 32;
    byte(flags);
    if (flags & 1) byte(num);
    if (flags & 2) byte(den);
    if (flags & 8) byte(bar.repeatClose! - (v === 5 ? 0 : 1));
    if (flags & 16 && v < 5) byte(bar.endings!);
    if (flags & 32) {
      intByte(bar.marker!);
      out.push(255, 0, 0, 0);
    }
    if (v === 5) {
      if (flags & 3) out.push(2, 2, 2, 2);
      byte(bar.endings ?? 0);
      byte(0);
      byte(0);
    }
  });
  song.tracks.forEach((track, t) => {
    byte(track.percussion ? 1 : 0);
    fixed(track.name, 40);
    int32(track.strings.length);
    const highFirst = [...track.strings].reverse();
    for (let i = 0; i < 7; i++) int32(highFirst[i] ?? 0);
    int32(1);
    int32(t * 2 + 1);
    int32(t * 2 + 2);
    int32(24);
    int32(track.capo ?? 0);
    out.push(255, 0, 0, 0);
    if (v === 5) {
      byte(3);
      byte(0);
      byte(0);
      byte(0);
      byte(0);
      int32(0);
      int32(0);
      int32(0);
      out.push(...new Array(10).fill(0));
      byte(0);
      byte(0);
      out.push(...new Array(16).fill(0));
    }
  });
  for (const bar of song.bars) {
    song.tracks.forEach((track, t) => {
      if (v === 5) byte(0);
      const voices = v === 5 ? 2 : 1;
      for (let voice = 0; voice < voices; voice++) {
        const beats = voice === 0 ? (bar.beats[t] ?? []) : [];
        int32(beats.length);
        for (const beat of beats) {
          let flags = 0;
          if (beat.text) flags |= 4;
          if (beat.notes.length === 0) flags |= 64;
          byte(flags);
          if (flags & 64) byte(beat.empty ? 0 : 2); // an empty beat or a rest
          byte(durations[beat.duration] ?? 0);
          if (flags & 4) intUnused(beat.text!);
          let strings = 0;
          const n = track.strings.length;
          for (const note of beat.notes) strings |= 1 << (6 - (n - 1 - note.string));
          byte(strings);
          const ordered = [...beat.notes].sort((a, b) => b.string - a.string);
          for (const note of ordered) {
            const effects = note.bend !== undefined || note.hammer === true || note.palmMute === true;
            byte(32 | (note.dynamic ? 16 : 0) | (effects ? 8 : 0));
            byte(note.dead ? 3 : note.tied ? 2 : 1);
            if (note.dynamic) byte(note.dynamic);
            byte(note.fret);
            if (v === 5) byte(0);
            if (effects) {
              byte((note.bend ? 1 : 0) | (note.hammer ? 2 : 0));
              if (v >= 4) byte(note.palmMute ? 2 : 0);
              if (note.bend) {
                byte(1);
                int32(Math.max(0, ...note.bend.map((p) => p[1])));
                int32(note.bend.length);
                for (const [offset, value] of note.bend) {
                  int32(offset);
                  int32(value);
                  byte(0);
                }
              }
            }
          }
          if (v === 5) int16(0);
        }
      }
    });
  }
  return Uint8Array.from(out);
}

// ---- damaged files ----

const oneBar = (extra: Partial<LegacyBar>): LegacyBar => ({
  beats: [
    [
      { duration: 4, notes: [{ string: 0, fret: 3 }] },
      { duration: 4, notes: [] },
      { duration: 2, notes: [] },
    ],
  ],
  ...extra,
});

// One repeat closed 255 times by each of five bars, as a flipped flag byte makes of a Guitar Pro 5
// file: the closings multiply, and the few bars unroll into 255^5 passes.
export function repeatBombFile(): Uint8Array {
  return legacyFile({
    version: 5,
    title: "Song",
    artist: "Band",
    tempo: 120,
    tracks: [{ name: "Guitar", strings: [40, 45, 50, 55, 59, 64] }],
    bars: [oneBar({ repeatStart: true }), ...Array.from({ length: 5 }, () => oneBar({ repeatClose: 255 }))],
  });
}

// A .gp of two tracks whose master bars were cut out: it reads, and alphaTab's MIDI generator then
// throws a TypeError.
export function gpWithoutMasterBars(): Uint8Array {
  const files = unzipSync(gp7File(scoreFromTex(`\\track "A" 1.1 2.1 3.1 4.1 | 5.1 6.1 7.1 8.1 \\track "B" 1.2.4 2.2 | 3.3`)));
  const gpif = new TextDecoder().decode(files["Content/score.gpif"]);
  const cut = gpif.replace(/<MasterBars>[\s\S]*?<\/MasterBars>/, "<MasterBars></MasterBars>");
  return zipSync({ ...files, "Content/score.gpif": new TextEncoder().encode(cut) });
}
