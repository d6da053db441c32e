// The notation in headless Chromium, ours beside alphaTab's own AlphaTabApi (SVG engine, lazy
// drawing, no workers) on the same generated 1,000-bar scores in the same run: the time from
// opening to the first drawn lines, relayout on zoom and on resize, and the main thread's work
// per frame while the view scrolls with the playback cursor running. Each figure is the median
// of several fresh page loads, with their range. With the build's application beside it, the
// same files are also opened in its Tabs screen (`quavelin --serve`) beside alphaTab loading them.
//   node bench/notationBrowser.mjs [build dir]     (QUAV_NOTATION_RUNS sets the runs, 5 by default)
/* global document, location, requestAnimationFrame, MutationObserver, window -- read inside the page, in the functions handed to it */
import { existsSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { buildPage, serve } from "../e2e/notation.mjs";
import { ipc } from "../e2e/tests.mjs";
import { startServedApp } from "./servedApp.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "..");
const buildDir = process.argv[2] ?? join(frontend, "..", "build");
const pageOut = join(buildDir, "notation-bench-page");
const runs = Number(process.env.QUAV_NOTATION_RUNS ?? "5");
const cases = [
  ["tab", "6-string track as tab"],
  ["notes", "6-string track as notes"],
  ["piano", "two-staff piano track"],
];
const sides = ["ours", "theirs"];
const zoomTo = 1.2;
const resizeTo = 900;
// ScoreView applies a width change 150 ms after the last one; alphaTab after 10 ms
const resizeWait = { ours: 150, theirs: 10 };
const scrollFrames = 180;
const scrollStep = 20;

// One fresh page: opens the score, then runs `steps` against it; the page's errors fail the run.
async function onPage(browser, origin, query, steps, open = () => window.notationBench.open(), arg = null) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  try {
    await page.goto(`${origin}/index.html?${query}`);
    await page.waitForFunction(() => window.notationBench !== undefined, null, { timeout: 30000 });
    const figures = { open: await page.evaluate(open, arg) };
    await steps(page, figures);
    if (errors.length > 0) throw new Error(`the page failed: ${errors.join("; ")}`);
    return figures;
  } finally {
    await page.close();
  }
}

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration").value;
}

async function measure(browser, origin, which, side) {
  const query = `case=${which}&side=${side}`;
  const layout = await onPage(browser, origin, query, async (page, figures) => {
    figures.zoom = await page.evaluate((z) => window.notationBench.zoom(z), zoomTo);
    figures.resize = (await page.evaluate((w) => window.notationBench.resize(w), resizeTo)) - resizeWait[side];
  });
  const scrolled = await onPage(browser, origin, `${query}&cursor=1`, async (page, figures) => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const before = await taskSeconds(cdp);
    const intervals = await page.evaluate(([n, step]) => window.notationBench.scroll(n, step), [scrollFrames, scrollStep]);
    figures.frameWork = (((await taskSeconds(cdp)) - before) * 1000) / intervals.length;
    figures.worstFrame = Math.max(...intervals);
  });
  return { ...layout, frameWork: scrolled.frameWork, worstFrame: scrolled.worstFrame };
}

// From asking the Tabs screen for the tab to the frame after its first line's SVG is in the page.
async function openInApplication(browser, address, id) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  try {
    await page.goto(address);
    await page.locator('[data-screen="today"]').waitFor();
    return await page.evaluate(
      (tab) =>
        new Promise((resolve) => {
          const t0 = performance.now();
          const observer = new MutationObserver(() => {
            if (!document.querySelector("[data-line] svg")) return;
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
          });
          observer.observe(document.body, { childList: true, subtree: true });
          location.hash = `#/tabs/${tab}`;
        }),
      id,
    );
  } finally {
    await page.close();
  }
}

async function applicationOpens(browser, origin, binary) {
  const app = await startServedApp(binary);
  try {
    for (const [which, name] of cases.filter(([c]) => c !== "notes")) {
      const page = await browser.newPage();
      await page.goto(`${origin}/index.html?case=${which}&side=theirs`);
      await page.waitForFunction(() => window.notationBench !== undefined, null, { timeout: 30000 });
      const base64 = await page.evaluate(() => window.notationBench.file());
      await page.close();
      const path = join(app.home, `${which}.gp`);
      writeFileSync(path, Buffer.from(base64, "base64"));
      const importer = await browser.newPage();
      await importer.goto(app.address);
      const { ok, answer } = await ipc(importer, "library_import_tab", {
        path,
        title: name,
        artist: "Generated",
        folderId: null,
      });
      await importer.close();
      if (!ok) throw new Error(`the application refused the file: ${JSON.stringify(answer)}`);
      const results = { ours: [], theirs: [] };
      for (let run = 0; run < runs; run += 1) {
        results.ours.push({ open: await openInApplication(browser, app.address, answer.id) });
        const opened = (b64) => window.notationBench.openFile(b64);
        results.theirs.push(await onPage(browser, origin, `case=${which}&side=theirs`, async () => undefined, opened, base64));
      }
      table(`${name}, the same .gp file opened in the Tabs screen and by alphaTab`, results, [
        ["open", "opening the file to the first drawn lines, ms"],
      ]);
    }
  } finally {
    await app.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1));
const spread = (xs) => `${ms(median(xs))} (${ms(Math.min(...xs))}–${ms(Math.max(...xs))})`;

function verdict(ours, theirs) {
  const r = median(theirs) / median(ours);
  return r >= 1 ? `ours ${r.toFixed(1)}× faster` : `ours ${(1 / r).toFixed(1)}× slower`;
}

const figures = [
  ["open", "opening to the first drawn lines, ms"],
  ["zoom", `relayout on zoom 1 → ${zoomTo}, ms`],
  ["resize", `relayout on resize 1200 → ${resizeTo} px (after each side's own settle wait), ms`],
  ["frameWork", `main-thread work per frame, scrolling ${scrollStep} px a frame with the cursor running, ms`],
  ["worstFrame", "longest frame while scrolling, ms"],
];

function table(name, results, shown = figures) {
  const rows = shown.map(([key, label]) => {
    const o = results.ours.map((r) => r[key]);
    const t = results.theirs.map((r) => r[key]);
    return [label, spread(o), spread(t), verdict(o, t)];
  });
  const head = ["figure", "ours: median (min–max)", "alphaTab: median (min–max)", ""];
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const line = (cells) => `| ${cells.map((c, i) => c.padEnd(widths[i])).join(" | ")} |`;
  console.log(`\nnotation in Chromium, 1,000 bars: ${name} (${runs} runs)`);
  console.log(line(head));
  console.log(line(widths.map((w) => "-".repeat(w))));
  for (const r of rows) console.log(line(r));
}

async function main() {
  await buildPage(join(here, "notation-page"), pageOut);
  const server = await serve(pageOut);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    for (const [which, name] of cases) {
      const results = { ours: [], theirs: [] };
      // the sides alternate, so a change in the machine's load falls on both
      for (let run = 0; run < runs; run += 1)
        for (const side of sides) results[side].push(await measure(browser, origin, which, side));
      table(name, results);
    }
    const binary = join(buildDir, "app", "quavelin");
    if (existsSync(binary)) await applicationOpens(browser, origin, binary);
    else console.log(`\nno ${binary}: the opening in the Tabs screen is not measured`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
