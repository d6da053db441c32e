// A loopback HTTPS marketplace with a certificate authority of its own: a fixture catalogue,
// kind and pack pages, covers and Guitar Pro pack files, served under "/v1/" as the real
// service serves them. The browser tests start it; by hand:
//
//   node frontend/e2e/market-server.mjs   (prints the address and the CA file)
//   QUAV_TEST_MARKET=<address> QUAV_TEST_CA=<ca.pem> build/app/quavelin --serve --test-controls
import { randomBytes } from "node:crypto";
import { createServer } from "node:https";
import { deflateSync } from "node:zlib";
import { LogLevel, Settings, exporter, importer } from "@coderline/alphatab";
import { unzipSync, zipSync } from "fflate";
import { testCertificates } from "./usage.mjs";

// A solid-colour PNG with a lighter band, so a loaded cover is told apart from a drawn one.
function png(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const band = Math.abs(x - y * 1.6 - 40) < 14 ? 60 : 0;
      row.writeUInt8(Math.min(255, r + band), 1 + x * 3);
      row.writeUInt8(Math.min(255, g + band), 2 + x * 3);
      row.writeUInt8(Math.min(255, b + band), 3 + x * 3);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.writeUInt8(8, 8);
  header.writeUInt8(2, 9);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function gp(tex) {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  return Buffer.from(new exporter.Gp7Exporter().export(importer.ScoreLoader.loadAlphaTex(tex, settings), settings));
}

const riff = (title, tempo, notes) =>
  `\\title "${title}" \\tempo ${tempo} .\n\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .\n${notes}`;

const shuffle = "0.6.8 2.6.8 0.6.8 4.6.8 0.6.8 2.6.8 0.6.8 4.6.8 | 0.5.8 2.5.8 0.5.8 4.5.8 0.5.8 2.5.8 0.5.8 4.5.8 |";
const turnaround = "5.1.4 4.1.4 3.1.4 2.1.4 | 0.6.2 0.5.2 |";
const power = "0.6.8 0.6.8 3.6.8 3.6.8 5.6.8 5.6.8 3.6.8 3.6.8 | 0.6.8 0.6.8 3.6.8 3.6.8 5.6.4 5.6.4 |";
const picking = "0.6.8 2.3.8 0.2.8 2.3.8 0.5.8 2.3.8 0.2.8 2.3.8 | 3.6.8 0.3.8 1.2.8 0.3.8 3.6.8 0.3.8 1.2.8 0.3.8 |";

const card = (fields) => ({
  version: 1,
  kind: "exercises",
  subtitle: "",
  style: [],
  technique: [],
  level: "",
  price: { free: true },
  minApp: "0.1.0",
  added: "2026-01-01",
  ...fields,
});

export const fixturePacks = [
  card({
    id: "blues-basics",
    title: "Blues Basics",
    subtitle: "Shuffles and turnarounds in E",
    colour: "#2f5d8a",
    cover: "blues.png",
    style: ["Blues"],
    technique: ["Shuffle", "Bends"],
    level: "Beginner",
    added: "2026-03-01",
    summary: { exercises: ["Shuffle in E", "Turnaround"], text: "Two blues staples to play along." },
    files: [
      { name: "Shuffle in E", target: 96, file: "Shuffle in E.gp", tex: riff("Shuffle in E", 96, shuffle) },
      {
        name: "Turnaround",
        target: 84,
        file: "turnaround.gp",
        tex: riff("Turnaround", 84, turnaround),
        bars: { first: 1, last: 2 },
      },
    ],
  }),
  card({
    id: "rock-riffs",
    title: "Rock Riffs",
    subtitle: "Power chords, palm mutes and drive",
    colour: "#8a2f3c",
    style: ["Rock"],
    technique: ["Power chords"],
    level: "Intermediate",
    added: "2026-02-01",
    summary: { exercises: ["Gallop"], text: "Driving eighths." },
    files: [{ name: "Gallop", target: 120, file: "gallop.gp", tex: riff("Gallop", 120, power) }],
  }),
  card({
    id: "cafe-fingerstyle",
    title: "Café Fingerstyle",
    subtitle: "Études légères for the picking hand",
    colour: "#5a7d3a",
    style: ["Folk", "Blues"],
    technique: ["Fingerpicking"],
    level: "Beginner",
    added: "2026-04-01",
    summary: { exercises: ["Travis pattern"], text: "Alternating bass under a melody." },
    files: [{ name: "Travis pattern", target: 80, file: "travis.gp", tex: riff("Travis pattern", 80, picking) }],
  }),
  card({
    id: "jazz-comping",
    title: "Jazz Comping",
    subtitle: "Shell voicings",
    colour: "#6a4a8a",
    style: ["Jazz"],
    technique: ["Comping"],
    level: "Advanced",
    minApp: "99.0.0",
    added: "2025-12-01",
    summary: { exercises: ["Shells"], text: "" },
    files: [{ name: "Shells", target: 100, file: "shells.gp", tex: riff("Shells", 100, turnaround) }],
  }),
];

// A Guitar Pro file of about `size` bytes: the riff, with a stored entry of noise beside its score.
function bigGp(tex, size) {
  const entries = unzipSync(gp(tex));
  const have = Object.values(entries).reduce((n, e) => n + e.length, 0);
  entries["Content/padding.bin"] = randomBytes(Math.max(0, size - have));
  return Buffer.from(zipSync(entries, { level: 0 }));
}

const styles = ["Blues", "Rock", "Folk", "Jazz", "Metal", "Funk"];
const levels = ["Beginner", "Intermediate", "Advanced"];

// Catalogue cards only, for a market of thousands of packs.
function manyPacks(n) {
  return Array.from({ length: n }, (_, i) =>
    card({
      id: `practice-${i + 1}`,
      title: `Practice Pack ${i + 1}`,
      subtitle: `Drills, set ${i + 1}`,
      colour: ["#2f5d8a", "#8a2f3c", "#5a7d3a", "#6a4a8a"][i % 4],
      style: [styles[i % styles.length]],
      technique: ["Alternate picking"],
      level: levels[i % levels.length],
      added: `2025-${String((i % 12) + 1).padStart(2, "0")}-01`,
      summary: { exercises: ["Drill"], text: "" },
    }),
  );
}

// `bigFile`: the pack "long-riffs" with one exercise file of that many bytes.
function bigPack(bytes) {
  return card({
    id: "long-riffs",
    title: "Long Riffs",
    subtitle: "One long file",
    colour: "#7a5a2f",
    style: ["Rock"],
    level: "Intermediate",
    summary: { exercises: ["Long Riff"], text: "A big file." },
    files: [{ name: "Long Riff", target: 110, file: "long-riff.gp", tex: riff("Long Riff", 110, power), size: bytes }],
  });
}

export function fixtureFiles({ extraPacks = 0, bigFile = 0 } = {}) {
  const files = new Map();
  const json = (path, value) => files.set(path, { type: "application/json", body: Buffer.from(JSON.stringify(value)) });
  const packs = bigFile > 0 ? [...fixturePacks, bigPack(bigFile)] : fixturePacks;
  const cards = [...packs, ...manyPacks(extraPacks)].map(({ files: _f, ...c }) => c);
  json("catalogue.json", {
    format: 1,
    kinds: [
      { id: "exercises", title: "Exercise Packs", status: "available", blurb: "Exercises to add to your library." },
      { id: "routines", title: "Routines", status: "progress", blurb: "Practice plans, coming soon." },
      { id: "drum-beats", title: "Drum Beats", status: "progress", blurb: "Grooves to play over." },
    ],
    packs: [...cards, { ...cards[1], id: "Broken Card" }],
    start: [
      { type: "hero", packs: ["blues-basics", "rock-riffs", "cafe-fingerstyle"] },
      { type: "row", title: "New this month", packs: ["cafe-fingerstyle", "blues-basics", "rock-riffs", "jazz-comping"] },
      { type: "kinds" },
    ],
  });
  json("kinds/routines.json", {
    blocks: [
      { type: "hero", label: "Soon", title: "Routines", text: "Whole practice sessions, step by step." },
      { type: "note", title: "Why wait?", text: "Build your own routines on the routines screen meanwhile." },
    ],
  });
  json("kinds/drum-beats.json", {
    blocks: [{ type: "hero", label: "Soon", title: "Drum Beats", text: "Grooves are on their way." }],
  });
  for (const pack of packs) {
    json(`packs/${pack.id}/page.json`, {
      blocks: [
        { type: "hero" },
        {
          type: "text",
          markdown: `**${pack.title}** is a *free* pack.\n\n- Play each exercise slowly first\n- Then raise the tempo\n\n<script>alert(1)</script> stays text.`,
        },
        { type: "inside" },
        { type: "facts" },
        { type: "more" },
      ],
    });
    json(`packs/${pack.id}/1/pack.json`, {
      id: pack.id,
      version: 1,
      exercises: pack.files.map(({ tex: _t, size: _s, ...e }) => ({ instructions: `Play ${e.name} cleanly.`, ...e })),
    });
    for (const f of pack.files)
      files.set(`packs/${pack.id}/1/${f.file}`, {
        type: "application/octet-stream",
        body: f.size ? bigGp(f.tex, f.size) : gp(f.tex),
      });
  }
  files.set("images/blues.png", { type: "image/png", body: png(320, 200, [47, 93, 138]) });
  return files;
}

// Starts the market on a free loopback port, with the fixture files and `options` for
// `fixtureFiles` (`extraPacks`, `bigFile`). While it runs, by market path ("images/blues.png"):
// - `down(true)` answers 503 to everything;
// - `answer(path, status)` answers that status with an empty body for the path (null ends it);
// - `hold(path, ms)` holds each answer for the path that long (null ends it); `holding(path)`
//   counts the answers for it still held;
// - `drip(path, bytesPerSecond)` sends the path's body at that pace (null ends it);
// - `onAdd(path, bytes)` serves other bytes for that file to the add's fetches ("?add") alone, as
//   a market whose file changed between a check and an add would (`onAdd(path)` ends it).
export async function startMarket(options = {}) {
  const certificates = options.certificates ?? testCertificates();
  const files = fixtureFiles(options);
  const addFiles = new Map();
  const statuses = new Map();
  const holds = new Map();
  const drips = new Map();
  const held = new Map();
  const timers = new Set();
  const later = (ms, f) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      f();
    }, ms);
    timers.add(timer);
  };
  const asked = [];
  let down = false;
  const send = (response, path, file) => {
    response.writeHead(200, { "Content-Type": file.type, "Content-Length": file.body.length });
    const rate = drips.get(path);
    if (!rate) return response.end(file.body);
    // Pieces of 64 KiB at the pace asked for, until the client goes.
    const piece = 64 * 1024;
    let at = 0;
    const next = () => {
      if (response.destroyed) return;
      const chunk = file.body.subarray(at, at + piece);
      at += chunk.length;
      if (at >= file.body.length) return response.end(chunk);
      response.write(chunk);
      later((piece / rate) * 1000, next);
    };
    next();
  };
  const server = createServer({ key: certificates.key, cert: certificates.cert }, (request, response) => {
    const url = new URL(request.url, "https://127.0.0.1");
    asked.push(url.pathname.slice(1) + url.search);
    const path = decodeURIComponent(url.pathname).replace(/^\/v1\//, "");
    const swapped = url.search === "?add" ? addFiles.get(path) : undefined;
    const file = !url.pathname.startsWith("/v1/") ? undefined : (swapped ?? files.get(path));
    const reply = () => {
      if (down) response.writeHead(503).end();
      else if (statuses.has(path)) response.writeHead(statuses.get(path)).end();
      else if (!file) response.writeHead(404).end("not there");
      else send(response, path, file);
    };
    const hold = holds.get(path);
    if (!hold) return reply();
    held.set(path, (held.get(path) ?? 0) + 1);
    later(hold, () => {
      held.set(path, held.get(path) - 1);
      if (!response.destroyed) reply();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const setOrEnd = (map) => (path, value) => (value === null || value === undefined ? map.delete(path) : map.set(path, value));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    ca: certificates.ca,
    asked,
    down: (on) => {
      down = on;
    },
    answer: setOrEnd(statuses),
    hold: setOrEnd(holds),
    holding: (path) => held.get(path) ?? 0,
    drip: setOrEnd(drips),
    onAdd: (path, bytes) => {
      if (bytes) addFiles.set(path, { type: "application/octet-stream", body: Buffer.from(bytes) });
      else addFiles.delete(path);
    },
    close: () =>
      new Promise((resolve) => {
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const market = await startMarket();
  console.log(`market: ${market.origin}`);
  console.log(`CA: ${market.ca}`);
  console.log(`QUAV_TEST_MARKET=${market.origin} QUAV_TEST_CA=${market.ca} build/app/quavelin --serve --test-controls`);
}
