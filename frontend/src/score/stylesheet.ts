// The Guitar Pro 6-8 stylesheet entries as the file stores them (name → value). alphaTab applies a
// few of them and drops the rest, so they are read here from the file's own container.
import type { model } from "@coderline/alphatab";
import { unzipSync } from "fflate";

export type StylesheetValue = boolean | number | string | number[];
export type StylesheetEntries = Map<string, StylesheetValue>;

// The stylesheet entries each score was read with; the model reads them (alphaTab keeps none).
const stylesheets = new WeakMap<model.Score, StylesheetEntries>();

export function keepStylesheetEntries(score: model.Score, entries: StylesheetEntries): void {
  stylesheets.set(score, entries);
}

export function stylesheetEntriesOf(score: model.Score): StylesheetEntries {
  return stylesheets.get(score) ?? new Map();
}

const utf8 = new TextDecoder("utf-8");

// A byte of the data, 0 past its end (callers check the length where it matters).
const at = (d: Uint8Array, i: number): number => d[i] ?? 0;

class Cursor {
  at = 0;
  constructor(private readonly data: Uint8Array) {}
  need(n: number): void {
    if (this.at + n > this.data.length) throw new RangeError("stylesheet cut short");
  }
  byte(): number {
    this.need(1);
    return at(this.data, this.at++);
  }
  int32(): number {
    this.need(4);
    const d = this.data;
    const i = this.at;
    const v = (at(d, i) << 24) | (at(d, i + 1) << 16) | (at(d, i + 2) << 8) | at(d, i + 3);
    this.at += 4;
    return v;
  }
  int16(): number {
    this.need(2);
    const v = (at(this.data, this.at) << 8) | at(this.data, this.at + 1);
    this.at += 2;
    return v >= 0x8000 ? v - 0x10000 : v;
  }
  float32(): number {
    this.need(4);
    const v = new DataView(this.data.buffer, this.data.byteOffset + this.at, 4).getFloat32(0, false);
    this.at += 4;
    return v;
  }
  text(n: number): string {
    this.need(n);
    const s = utf8.decode(this.data.subarray(this.at, this.at + n));
    this.at += n;
    return s;
  }
}

// The BinaryStylesheet records: a big-endian entry count, then per entry a name (one length byte),
// a type byte and the value (bool, int32, float32, string, point, size, rectangle, colour).
export function readBinaryStylesheet(data: Uint8Array): StylesheetEntries {
  const entries: StylesheetEntries = new Map();
  const c = new Cursor(data);
  const count = c.int32();
  for (let i = 0; i < count; i++) {
    const name = c.text(c.byte());
    const type = c.byte();
    switch (type) {
      case 0:
        entries.set(name, c.byte() === 1);
        break;
      case 1:
        entries.set(name, c.int32());
        break;
      case 2:
        entries.set(name, c.float32());
        break;
      case 3:
        entries.set(name, c.text(c.int16()));
        break;
      case 4:
      case 5:
        entries.set(name, [c.int32(), c.int32()]);
        break;
      case 6:
        entries.set(name, [c.int32(), c.int32(), c.int32(), c.int32()]);
        break;
      case 7:
        entries.set(name, [c.byte(), c.byte(), c.byte(), c.byte()]);
        break;
      default:
        // an unknown type has no known length: what follows cannot be read
        return entries;
    }
  }
  return entries;
}

// The Guitar Pro 6 compression: a bit stream of literal runs and back references.
function bcfzInflate(data: Uint8Array): Uint8Array {
  const expected = (at(data, 4) | (at(data, 5) << 8) | (at(data, 6) << 16) | (at(data, 7) << 24)) >>> 0;
  const out = new Uint8Array(Math.min(expected, data.length * 64 + 4096));
  let size = 0;
  let pos = 8 * 8;
  const end = data.length * 8;
  const bit = () => {
    if (pos >= end) throw new RangeError("end");
    const b = (at(data, pos >> 3) >> (7 - (pos & 7))) & 1;
    pos++;
    return b;
  };
  const bits = (n: number) => {
    let v = 0;
    for (let i = n - 1; i >= 0; i--) v |= bit() << i;
    return v;
  };
  const reversed = (n: number) => {
    let v = 0;
    for (let i = 0; i < n; i++) v |= bit() << i;
    return v;
  };
  try {
    while (size < out.length) {
      if (bit() === 1) {
        const word = bits(4);
        const offset = reversed(word);
        const length = Math.min(offset, reversed(word));
        const from = size - offset;
        if (from < 0) break;
        for (let i = 0; i < length && size < out.length; i++) out[size++] = at(out, from + i);
      } else {
        const length = reversed(2);
        for (let i = 0; i < length && size < out.length; i++) out[size++] = bits(8);
      }
    }
  } catch {
    // a stream that ends early keeps what it gave
  }
  return out.subarray(0, size);
}

// The BCFS file system: 4096-byte sectors; a sector starting with 2 describes a file (name,
// size, then the numbers of the sectors that hold it, ending with 0).
function bcfsFile(fs: Uint8Array, wanted: string): Uint8Array | null {
  const sector = 4096;
  const int = (i: number) => (at(fs, i) | (at(fs, i + 1) << 8) | (at(fs, i + 2) << 16) | (at(fs, i + 3) << 24)) >>> 0;
  for (let offset = sector; offset + 3 < fs.length; offset += sector) {
    if (int(offset) !== 2) continue;
    let name = "";
    for (let i = 0; i < 127 && offset + 4 + i < fs.length; i++) {
      const code = at(fs, offset + 4 + i);
      if (code === 0) break;
      name += String.fromCharCode(code);
    }
    const size = int(offset + 140);
    if (!name.endsWith(wanted)) continue;
    const out = new Uint8Array(Math.min(size, fs.length));
    let filled = 0;
    for (let k = 0; filled < out.length; k++) {
      const pointer = offset + 148 + 4 * k;
      if (pointer + 3 >= fs.length) break;
      const n = int(pointer);
      if (n === 0) break;
      const chunk = fs.subarray(n * sector, Math.min(n * sector + sector, fs.length));
      const take = chunk.subarray(0, Math.min(chunk.length, out.length - filled));
      out.set(take, filled);
      filled += take.length;
    }
    return out.subarray(0, filled);
  }
  return null;
}

function header(bytes: Uint8Array): string {
  return String.fromCharCode(...bytes.subarray(0, 4));
}

// The stylesheet entries of a .gp (zip) or .gpx (BCFZ/BCFS) file; empty for anything else or for a
// file without a readable stylesheet.
export function readStylesheetEntries(bytes: Uint8Array, importer: string): StylesheetEntries {
  try {
    let sheet: Uint8Array | null = null;
    if (importer === "Guitar Pro 7-8") {
      const files = unzipSync(bytes, { filter: (f) => f.name === "Content/BinaryStylesheet" });
      sheet = files["Content/BinaryStylesheet"] ?? null;
    } else if (importer === "Guitar Pro 6") {
      const kind = header(bytes);
      const fs = kind === "BCFZ" ? bcfzInflate(bytes) : kind === "BCFS" ? bytes.subarray(4) : null;
      // the inflated data starts with its own "BCFS" header, which the sector offsets skip
      if (fs) sheet = bcfsFile(kind === "BCFZ" ? fs.subarray(4) : fs, "BinaryStylesheet");
    }
    return sheet ? readBinaryStylesheet(sheet) : new Map();
  } catch {
    return new Map();
  }
}
