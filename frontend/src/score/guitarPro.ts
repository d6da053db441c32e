// Guitar Pro files to alphaTab scores: only the three Guitar Pro importers, a reader that never
// reads past the end, the text encoding of Guitar Pro 3-5 files asked of the back end, and the
// repairs the importers leave to us (drum keys, doubled tempo changes).
import { Environment, importer, io, model } from "@coderline/alphatab";
import { invokeBytes } from "../bridge/bridge";
import { errorText, logWarn } from "../services/log";
import { quietSettings } from "./settings";
import { keepStylesheetEntries, readStylesheetEntries } from "./stylesheet";

type Score = model.Score;

export const tabExtensions = ["gp3", "gp4", "gp5", "gpx", "gp"] as const;
export type TabFileKind = (typeof tabExtensions)[number] | "other";

const allowedImporters = ["Guitar Pro 3-5", "Guitar Pro 6", "Guitar Pro 7-8"];
const legacyImporter = "Guitar Pro 3-5";
const firstGuess = "windows-1252";
export const maxSampleBytes = 65536;

export class NotGuitarProError extends Error {
  constructor() {
    super("not a Guitar Pro file Quavelin can read");
    this.name = "NotGuitarProError";
  }
}

export function lastPathPart(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const name = path.slice(cut + 1);
  return name === "" ? path : name;
}

// The part after the last dot, when that dot is not the name's first character.
function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : null;
}

export function tabFileKind(path: string): TabFileKind {
  const ext = extensionOf(lastPathPart(path))?.toLowerCase();
  return (tabExtensions as readonly string[]).includes(ext ?? "") ? (ext as TabFileKind) : "other";
}

// Every read checks first that the bytes are there, so a cut-off file fails instead of reading
// zeros past its end.
class BoundedReader implements io.IReadable {
  private readonly inner: io.ByteBuffer;
  constructor(bytes: Uint8Array) {
    this.inner = io.ByteBuffer.fromBuffer(bytes);
  }
  get position(): number {
    return this.inner.position;
  }
  set position(value: number) {
    this.inner.position = value;
  }
  get length(): number {
    return this.inner.length;
  }
  private need(n: number): void {
    if (n < 0 || this.inner.position + n > this.inner.length) throw new io.EndOfReaderError();
  }
  reset(): void {
    this.inner.reset();
  }
  skip(offset: number): void {
    this.need(offset);
    this.inner.skip(offset);
  }
  readByte(): number {
    this.need(1);
    return this.inner.readByte();
  }
  read(buffer: Uint8Array, offset: number, count: number): number {
    this.need(count);
    return this.inner.read(buffer, offset, count);
  }
  readAll(): Uint8Array {
    return this.inner.readAll();
  }
}

export const drumNoteByName: ReadonlyMap<string, number> = new Map([
  ["Acoustic Kick Drum", 35],
  ["Kick Drum", 36],
  ["Grancassa", 43],
  ["Snare", 38],
  ["Electric Snare", 40],
  ["Sticks", 40],
  ["Hand Clap", 39],
  ["Charley", 42],
  ["Very Low Floor Tom", 41],
  ["Tom Very Low", 43],
  ["Tom Low", 45],
  ["Tom Medium", 47],
  ["Tom High", 48],
  ["Tom Very High", 50],
  ["Crash High", 49],
  ["Crash Medium", 57],
  ["Piatti", 49],
  ["Reverse Cymbal", 49],
  ["China", 52],
  ["Ride", 51],
  ["Splash", 55],
  ["Tambourine", 54],
  ["Cowbell Low", 56],
  ["Cowbell Medium", 56],
  ["Cowbell High", 56],
  ["Bell Tree", 53],
  ["Jingle Bell", 53],
  ["Tinkle Bell", 53],
  ["Vibraslap", 58],
  ["Bongo High", 60],
  ["Bongo Low", 61],
  ["Conga High", 62],
  ["Conga Low", 64],
  ["Golpe", 62],
  ["Timbale High", 65],
  ["Timbale Low", 66],
  ["Agogo High", 67],
  ["Agogo Low", 68],
  ["Cabasa", 69],
  ["Left Maraca", 70],
  ["Right Maraca", 70],
  ["Whistle High", 71],
  ["Whistle Low", 72],
  ["Guiro", 73],
  ["Claves", 75],
  ["Woodblock High", 76],
  ["Woodblock Low", 77],
  ["Cuica", 78],
  ["Triangle", 80],
  ["Shaker", 82],
  ["Castanets", 85],
  ["Surdo", 86],
]);

const snare = 38;

export function fixDrumArticulations(score: Score): void {
  for (const track of score.tracks)
    for (const a of track.percussionArticulations)
      if (!(a.outputMidiNumber > 0)) a.outputMidiNumber = drumNoteByName.get(a.elementType) ?? snare;
}

// Guitar Pro 3-5 files write the song tempo as a change of the first bar too, and several changes
// at one place; only the last of those sounds, and none of them glides.
export function tidyTempos(score: Score): void {
  const first = score.masterBars[0];
  if (first && first.tempoAutomations.length > 1) {
    const list = first.tempoAutomations;
    if (list[list.length - 1]!.value === list[0]!.value) list.pop();
  }
  for (const bar of score.masterBars) {
    const kept: model.Automation[] = [];
    for (const a of bar.tempoAutomations) {
      const same = kept.findIndex((k) => k.type === a.type && k.ratioPosition === a.ratioPosition);
      if (same >= 0) kept.splice(same, 1);
      kept.push(a);
    }
    for (const a of kept) if (a.type === model.AutomationType.Tempo) a.isLinear = false;
    bar.tempoAutomations = kept;
  }
}

export function importScoreWith(bytes: Uint8Array, encoding: string): { score: Score; importer: string } {
  const settings = quietSettings();
  const reader = new BoundedReader(bytes);
  for (const candidate of Environment.buildImporters()) {
    if (!allowedImporters.includes(candidate.name)) continue;
    settings.importer.encoding = candidate.name === legacyImporter ? encoding : "utf-8";
    let score: Score;
    try {
      reader.reset();
      candidate.init(reader, settings);
      score = candidate.readScore();
    } catch (e) {
      if (e instanceof importer.UnsupportedFormatError) continue;
      throw new NotGuitarProError();
    }
    // an embedded recording is never played here, and would travel with every read score
    score.backingTrack = undefined;
    fixDrumArticulations(score);
    if (candidate.name === legacyImporter) tidyTempos(score);
    else keepStylesheetEntries(score, readStylesheetEntries(bytes, candidate.name));
    return { score, importer: candidate.name };
  }
  throw new NotGuitarProError();
}

export function scoreTexts(score: Score): string[] {
  const texts: string[] = [
    score.title,
    score.subTitle,
    score.artist,
    score.album,
    score.words,
    score.music,
    score.copyright,
    score.tab,
    score.instructions,
    score.notices,
  ];
  for (const bar of score.masterBars) {
    if (bar.section) texts.push(bar.section.marker, bar.section.text);
    for (const a of bar.tempoAutomations) texts.push(a.text);
  }
  for (const track of score.tracks) {
    texts.push(track.name);
    for (const staff of track.staves) {
      if (staff.chords) for (const chord of staff.chords.values()) texts.push(chord.name);
      for (const bar of staff.bars)
        for (const voice of bar.voices)
          for (const beat of voice.beats) {
            if (beat.text) texts.push(beat.text);
            if (beat.lyrics) texts.push(...beat.lyrics);
          }
    }
  }
  return texts.filter((t): t is string => typeof t === "string");
}

// The reverse of the web view's windows-1252 decoder: each of the 256 bytes decodes to one
// character, so the characters give back the bytes the file stored.
let cp1252Bytes: Map<string, number> | null = null;
function windows1252Bytes(): Map<string, number> {
  if (!cp1252Bytes) {
    cp1252Bytes = new Map();
    const decoder = new TextDecoder("windows-1252");
    for (let b = 0; b < 256; b++) cp1252Bytes.set(decoder.decode(Uint8Array.of(b)), b);
  }
  return cp1252Bytes;
}

export function textEncodingSample(score: Score): Uint8Array | null {
  const table = windows1252Bytes();
  const out: number[] = [];
  // eslint-disable-next-line no-control-regex
  const nonAscii = /[^\u0000-\u007f]/;
  for (const text of scoreTexts(score)) {
    if (!nonAscii.test(text)) continue;
    const bytes: number[] = out.length > 0 ? [10] : [];
    for (const ch of text) {
      const b = table.get(ch);
      if (b !== undefined) bytes.push(b);
    }
    if (out.length + bytes.length > maxSampleBytes) continue;
    out.push(...bytes);
  }
  return out.length > 0 ? Uint8Array.from(out) : null;
}

export type EncodingGuess = (sample: Uint8Array) => Promise<string>;
export const askTabEncoding: EncodingGuess = (sample) => invokeBytes("tab_text_encoding", sample);

function canDecode(label: string): boolean {
  try {
    new TextDecoder(label);
    return true;
  } catch {
    return false;
  }
}

export async function readGuitarPro(bytes: Uint8Array, guess: EncodingGuess = askTabEncoding): Promise<Score> {
  const first = importScoreWith(bytes, firstGuess);
  if (first.importer !== legacyImporter) return first.score;
  const sample = textEncodingSample(first.score);
  if (!sample) return first.score;
  let answer: string;
  try {
    answer = (await guess(sample)).toLowerCase();
  } catch (e) {
    logWarn("tab reader", `tab text not told, read as ${firstGuess}: ${e instanceof Error ? e.message : errorText(e)}`);
    return first.score;
  }
  if (answer === firstGuess) return first.score;
  if (!canDecode(answer)) {
    logWarn("tab reader", `tab text told as ${answer}, which cannot be decoded here; read as ${firstGuess}`);
    return first.score;
  }
  return importScoreWith(bytes, answer).score;
}

// The name without its extension: up to the last dot, unless that dot comes first.
function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function nameFromFileName(fileName: string): { title: string; artist: string } | null {
  const name = withoutExtension(fileName);
  const cut = name.indexOf(" - ");
  if (cut < 0) return null;
  const artist = name.slice(0, cut).trim();
  const title = name
    .slice(cut + 3)
    .replace(/\s*\([^()]*\)\s*$/, "")
    .trim();
  return artist && title ? { title, artist } : null;
}

export function titleAndArtist(score: Pick<Score, "title" | "artist">, fileName: string): { title: string; artist: string } {
  const fromName = nameFromFileName(fileName);
  const title = score.title.trim() || fromName?.title || withoutExtension(fileName).trim() || fileName;
  const artist = score.artist.trim() || fromName?.artist || "";
  return { title, artist };
}
