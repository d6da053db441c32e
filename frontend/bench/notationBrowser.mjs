// The notation in headless Chromium, ours beside alphaTab's own AlphaTabApi (SVG engine, lazy
// drawing, no workers) on the same generated 1,000-bar scores in the same run: the time from
// opening to the first drawn lines, relayout on zoom and on resize, and the main thread's work
// per frame while the view scrolls with the playback cursor running. Each figure is the median
// of several fresh page loads, with their range. With the build's application beside it, the
// largest corpus files and the generated scores are chosen for import in its page (`quavelin
// --serve --test-controls`), imported and opened, beside alphaTab's own render of the same file in
// the same page: the time to the first line drawn and to Play possible.
//   node bench/notationBrowser.mjs [build dir]     (QUAV_NOTATION_RUNS sets the runs, 5 by default;
//   QUAV_NOTATION_ONLY=application measures only the openings in the application)
/* global document, requestAnimationFrame, MutationObserver, window -- read inside the page, in the functions handed to it */
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { buildPage, serve } from "../e2e/notation.mjs";
import { control } from "../e2e/tests.mjs";
import { startServedApp } from "./servedApp.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "..");
// absolute: the page is built from its own folder, and served from where it was built
const buildDir = resolve(process.argv[2] ?? join(frontend, "..", "build"));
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

// The application's page, settled on its first screen: its idle-time loading (the other screens'
// code, the tab worker) is over, as it is by the time a person has chosen a file, and a second
// more has passed. The page's policy is lifted for alphaTab, which is put into it as a script.
async function applicationPage(browser, address) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, bypassCSP: true });
  const loadedAhead = new Promise((resolve) => {
    page.on("request", (request) => {
      if (request.url().includes("/ipc/plugin") && /loaded ahead/.test(request.postData() ?? "")) resolve();
    });
  });
  await page.goto(address);
  await page.locator('[data-screen="today"]').waitFor();
  await Promise.race([loadedAhead, page.waitForTimeout(30000)]);
  await page.waitForTimeout(1000);
  return page;
}

// In the page: when the first line's SVG is in it (the frame after), and when Play can be pressed.
const watchOpening = () => {
  const frameAfter = (resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
  const drawn = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!document.querySelector('[data-screen="tabs"] [data-line] svg')) return;
      observer.disconnect();
      frameAfter(resolve);
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
  const playable = new Promise((resolve) => {
    const enabled = () =>
      [...document.querySelectorAll('[data-screen="tabs"] button')].some((b) => b.textContent.trim() === "Play" && !b.disabled);
    const look = () => (enabled() ? resolve(performance.now()) : requestAnimationFrame(look));
    look();
  });
  const late = new Promise((_, reject) => setTimeout(() => reject(new Error("the tab did not open within 120 s")), 120000));
  // an import that refused the file says so in its report; the run fails with its text
  const refused = new Promise((_, reject) => {
    const look = () => {
      const report = document.querySelector('[role="dialog"], [role="alertdialog"]');
      if (report && /import|Guitar Pro|couldn|isn/i.test(report.textContent))
        reject(new Error(`the import refused the file: ${report.textContent}`));
      else setTimeout(look, 50);
    };
    look();
  });
  window.__opening = Promise.race([Promise.all([drawn, playable]), late, refused]);
};

// Ours: from choosing the file (the import dialog's answer, the host's test control) through the
// import and the opening it leads to, to the first line drawn and to Play enabled. From Today the
// Tabs screen is drawn for the first time on the way; `onTabs` chooses it where the Tabs screen's
// "Import…" is, that screen already shown.
async function ourOpening(browser, address, path, onTabs = false) {
  const page = await applicationPage(browser, address);
  try {
    if (onTabs) {
      await page.evaluate(() => (window.location.hash = "#/tabs"));
      await page.locator('[data-screen="tabs"]').waitFor();
      await page.waitForTimeout(1000);
    }
    await control(page, "dialog", { paths: [path] });
    await page.evaluate(watchOpening);
    return await page.evaluate(async () => {
      const t0 = performance.now();
      await fetch("/test/menu", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: '{"id":"menu-import-tabs"}',
      });
      const [drawn, playable] = await window.__opening;
      return { open: drawn - t0, play: playable - t0 };
    });
  } finally {
    await page.close();
  }
}

const alphaTabScript = join(frontend, "node_modules/@coderline/alphatab/dist/alphaTab.min.js");
const bravuraFont = readFileSync(join(frontend, "node_modules/@coderline/alphatab/dist/font/Bravura.woff2")).toString("base64");

// alphaTab's own: in the same page, from the choice to its first SVG and to its player being
// ready (external media: its MIDI is built, no sound font waited for), reading the file's bytes
// from the application as ours does.
async function theirOpening(browser, address, path) {
  const page = await applicationPage(browser, address);
  try {
    await page.addScriptTag({ path: alphaTabScript });
    return await page.evaluate(
      async ([file, font]) => {
        const at = window.alphaTab;
        const fontBytes = Uint8Array.from(atob(font), (c) => c.charCodeAt(0));
        const fontUrl = URL.createObjectURL(new Blob([fontBytes], { type: "font/woff2" }));
        const scroller = document.createElement("div");
        scroller.style.cssText =
          "position: fixed; inset: 0 auto 0 0; width: 1200px; overflow-y: auto; z-index: 1000; background: white";
        const box = document.createElement("div");
        scroller.append(box);
        document.body.append(scroller);
        const s = new at.Settings();
        s.core.logLevel = at.LogLevel.None;
        s.core.engine = "svg";
        s.core.useWorkers = false;
        s.core.smuflFontSources = new Map([[at.FontFileFormat.Woff2, fontUrl]]);
        s.player.playerMode = at.PlayerMode.EnabledExternalMedia;
        s.player.enableCursor = true;
        s.player.scrollMode = at.ScrollMode.Off;
        const t0 = performance.now();
        const response = await fetch("/ipc/library_read_file", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ path: file }),
        });
        const bytes = new Uint8Array(await response.arrayBuffer());
        const api = new at.AlphaTabApi(box, s);
        const drawn = new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            if (!box.querySelector("svg")) return;
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
          });
          observer.observe(box, { childList: true, subtree: true });
        });
        const playable = new Promise((resolve) => api.playerReady.on(() => resolve(performance.now())));
        api.load(bytes, [0]);
        const [d, p] = await Promise.all([drawn, playable]);
        return { open: d - t0, play: p - t0 };
      },
      [path, bravuraFont],
    );
  } finally {
    await page.close();
  }
}

// The largest corpus file of each format, and the generated 1,000-bar scores as .gp files.
const corpusDir = join(frontend, "src/score/corpus");
const corpusLargest = ["gp3", "gp4", "gp5", "gpx", "gp"].map(
  (ext) =>
    readdirSync(corpusDir)
      .filter((f) => f.endsWith(`.${ext}`))
      .map((f) => ({ name: f, bytes: readFileSync(join(corpusDir, f)) }))
      .sort((a, b) => b.bytes.length - a.bytes.length)[0],
);

async function applicationOpens(browser, origin, binary) {
  // a silent, paced output: without one the player refuses the tab
  const silent = async () => ({ env: { QUAV_AUDIO_BACKEND: "null" }, stop: () => undefined });
  const app = await startServedApp(binary, silent, ["--serve", "--test-controls"]);
  try {
    const files = [...corpusLargest];
    for (const [which, name] of cases.filter(([c]) => c !== "notes")) {
      const page = await browser.newPage();
      await page.goto(`${origin}/index.html?case=${which}&side=theirs`);
      await page.waitForFunction(() => window.notationBench !== undefined, null, { timeout: 30000 });
      const base64 = await page.evaluate(() => window.notationBench.file());
      await page.close();
      files.push({ name: `${name}, 1,000 bars`, file: `${which}-1000-bars.gp`, bytes: Buffer.from(base64, "base64") });
    }
    for (const file of files) {
      // the file's own name, its extension last (the import takes Guitar Pro files by it)
      const path = join(app.home, file.file ?? file.name);
      writeFileSync(path, file.bytes);
      const results = { ours: [], theirs: [] };
      // the sides alternate, each in a fresh page of the application
      for (let run = 0; run < runs; run += 1) {
        const fromToday = await ourOpening(browser, app.address, path);
        const onTabs = await ourOpening(browser, app.address, path, true);
        results.ours.push({ ...fromToday, openOnTabs: onTabs.open, playOnTabs: onTabs.play });
        const theirs = await theirOpening(browser, app.address, path);
        results.theirs.push({ ...theirs, openOnTabs: theirs.open, playOnTabs: theirs.play });
      }
      table(
        `${file.file ?? file.name} (${file.file ? `${file.name}, ` : ""}${Math.round(file.bytes.length / 1024)} KB), chosen for import in the application beside alphaTab's render in its page`,
        results,
        [
          ["open", "choice to the first line drawn, ms"],
          ["play", "choice to Play possible, ms"],
          ["openOnTabs", "chosen on the Tabs screen: to the first line drawn, ms"],
          ["playOnTabs", "chosen on the Tabs screen: to Play possible, ms"],
        ],
      );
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
    // QUAV_NOTATION_ONLY=application measures the openings in the application alone
    const onlyApplication = process.env.QUAV_NOTATION_ONLY === "application";
    for (const [which, name] of onlyApplication ? [] : cases) {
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
