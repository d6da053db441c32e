// The notation in a real browser: generated scores (tab, tab with standard notation, drums, a
// two-staff piano, guitar notes with playing marks, a tab of playing effects) at three zooms, and
// the notation corpus's files in tab and in notes, screenshotted and compared with stored
// references by a tolerant image diff, and the cursor following a running position. The page is a Vite entry of its own, built here into the build
// folder and served from 127.0.0.1; the product never holds it.
/* global document, window, createImageBitmap, OffscreenCanvas -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "..");
// A relative build folder is taken from where the run started, whatever folder a step works in.
const buildDir = process.argv[2] ? resolve(process.argv[2]) : join(frontend, "..", "build");
const references = join(here, "notation-refs");
const shots = join(buildDir, "notation-shots");
const pageOut = join(buildDir, "notation-preview");
const scores = ["tab", "tabStandard", "drums", "piano", "marks", "effects"];
const zooms = [0.7, 1, 1.3];
// the notation corpus (src/score/corpus), each file in both notations at zoom 1
const corpusFiles = [
  "wide-bar.gp",
  "simile.gp",
  "edges.gp",
  "dynamics.gp",
  "rhythm.gpx",
  "techniques.gp",
  "drums.gp",
  "old-file.gp5",
];
const shotsToTake = [
  ...scores.flatMap((score) => zooms.map((zoom) => [`score=${score}&zoom=${zoom}`, `${score}-${zoom}.png`])),
  ...corpusFiles.flatMap((file) =>
    ["tab", "notes"].map((notation) => [`corpus=${file}&notation=${notation}&zoom=1`, `corpus-${file}-${notation}.png`]),
  ),
];
// a pixel differs when a channel moves by more than this; a shot fails past the share below
const channelTolerance = 64;
const differingShare = 0.01;

// Builds a notation page of its own (the preview here, the benchmark's page there) into a folder.
export async function buildPage(root = join(frontend, "src/features/notation/preview"), outDir = pageOut) {
  const { build } = await import("vite");
  const react = (await import("@vitejs/plugin-react")).default;
  const tailwindcss = (await import("@tailwindcss/vite")).default;
  await build({
    configFile: false,
    root,
    base: "./",
    logLevel: "warn",
    plugins: [react(), tailwindcss()],
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022", chunkSizeWarningLimit: 8192 },
  });
}

// The music font goes out as a woff2 file of its own, never as a data: address.
function checkFontAsset(outDir = pageOut) {
  const assets = readdirSync(join(outDir, "assets"));
  assert.ok(
    assets.some((f) => f.endsWith(".woff2")),
    `a woff2 font among ${assets.join(", ")}`,
  );
  for (const f of assets.filter((a) => a.endsWith(".css")))
    assert.ok(!readFileSync(join(outDir, "assets", f), "utf8").includes("data:"), `${f} holds no data: address`);
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png" };

// Serves a built page's folder on 127.0.0.1 (the benchmarks serve theirs with it too).
export function serve(dir = pageOut) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(dir, path === "/" ? "index.html" : path);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function open(page, origin, query) {
  await page.goto(`${origin}/index.html?${query}`);
  await page.waitForFunction(() => (window.notationLines ?? 0) > 0 || window.notationFailed !== undefined, null, {
    timeout: 20000,
  });
  const failed = await page.evaluate(() => window.notationFailed);
  assert.equal(failed, undefined, `the score laid out: ${failed}`);
  await page.evaluate(() => document.fonts.ready);
}

// Decodes both PNGs in the page and counts the pixels that differ by more than the tolerance.
async function difference(page, actual, expected) {
  return page.evaluate(
    async ([a, b, tolerance]) => {
      const pixels = async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const canvas = new OffscreenCanvas(image.width, image.height);
        const ctx = canvas.getContext("2d");
        ctx.drawImage(image, 0, 0);
        return { w: image.width, h: image.height, data: ctx.getImageData(0, 0, image.width, image.height).data };
      };
      const [x, y] = [await pixels(a), await pixels(b)];
      if (x.w !== y.w || x.h !== y.h) return { size: `${x.w}×${x.h} against ${y.w}×${y.h}`, share: 1 };
      let differing = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        const d = Math.max(
          Math.abs(x.data[i] - y.data[i]),
          Math.abs(x.data[i + 1] - y.data[i + 1]),
          Math.abs(x.data[i + 2] - y.data[i + 2]),
        );
        if (d > tolerance) differing += 1;
      }
      return { size: null, share: differing / (x.w * x.h) };
    },
    [actual.toString("base64"), expected.toString("base64"), channelTolerance],
  );
}

export const notationTests = [
  [
    "the notation draws generated scores at three zooms as their stored references show them",
    async (context) => {
      await buildPage();
      checkFontAsset();
      const server = await serve();
      const origin = `http://127.0.0.1:${server.address().port}`;
      try {
        mkdirSync(shots, { recursive: true });
        const browser = await context.browser();
        const page = browser.pages()[0] ?? (await browser.newPage());
        const errors = [];
        page.on("pageerror", (e) => errors.push(e.message));
        const update = process.env.QUAV_NOTATION_REFS === "update";
        const mismatches = [];
        for (const [query, name] of shotsToTake) {
          {
            await open(page, origin, query);
            assert.ok(await page.evaluate(() => document.fonts.check("24px Bravura")), "the music font is loaded");
            const shot = await page.getByTestId("score-view").screenshot();
            writeFileSync(join(shots, name), shot);
            const reference = join(references, name);
            if (update || !existsSync(reference)) {
              mkdirSync(references, { recursive: true });
              writeFileSync(reference, shot);
              console.log(`stored the reference ${name}`);
              continue;
            }
            const diff = await difference(page, shot, readFileSync(reference));
            if (diff.size || diff.share > differingShare)
              mismatches.push(`${name}: ${diff.size ?? `${(diff.share * 100).toFixed(2)} % of pixels differ`}`);
          }
        }
        assert.deepEqual(errors, []);
        assert.deepEqual(mismatches, [], `drawings differ from their references (shots in ${shots})`);
      } finally {
        server.close();
      }
    },
  ],
  [
    "the cursor follows a running position and the view turns the page",
    async (context) => {
      if (!existsSync(join(pageOut, "index.html"))) await buildPage();
      const server = await serve();
      const origin = `http://127.0.0.1:${server.address().port}`;
      try {
        const browser = await context.browser();
        const page = browser.pages()[0] ?? (await browser.newPage());
        await open(page, origin, "score=tab&zoom=1&bars=200&speed=8");
        const cursor = page.getByTestId("playback-cursor");
        await page.waitForFunction(() => !document.querySelector("[data-testid=playback-cursor]").hidden, null, {
          timeout: 5000,
        });
        const first = await cursor.evaluate((el) => el.style.transform);
        await page.waitForFunction(() => document.querySelector("[data-testid=scroller]").scrollTop > 0, null, {
          timeout: 15000,
        });
        assert.notEqual(await cursor.evaluate((el) => el.style.transform), first, "the cursor moved");
        const lines = await page.locator("[data-line]").count();
        const drawn = await page.locator("[data-line] svg").count();
        assert.ok(drawn > 0 && drawn < lines, `only lines near the view are drawn (${drawn} of ${lines})`);
      } finally {
        server.close();
      }
    },
  ],
];
