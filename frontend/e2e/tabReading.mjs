// Tabs on a machine as slow and busy as a student's laptop: the page's CPU slowed six times
// (Chromium's CPU throttling) with eight busy loops beside it, every corpus file imports and opens,
// a tab over a budget of work is refused as too large, and a file that hangs the reader is ended
// by the guard (shortened through the host's test controls) as one that took too long, while the
// page keeps answering within 100 ms.
/* global window -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { LogLevel, Settings, exporter, importer } from "@coderline/alphatab";
import { control, fireMenu, openPage } from "./tests.mjs";

const corpus = fileURLToPath(new URL("../src/score/corpus/", import.meta.url));
// one file of each kind the reader takes, and the largest of the .gp ones
const corpusFiles = ["old-file.gp3", "old-file.gp4", "old-file.gp5", "rhythm.gpx", "techniques.gp", "edges.gp", "drums.gp"];

// A .gpx whose container's second file points back at the sector before it: alphaTab's reader of
// the container walks those two sectors for ever, reading nothing new, so no budget of work sees it.
function readerHang() {
  const sector = 4096;
  const data = Buffer.alloc(4 + 3 * sector);
  data.write("BCFS", 0, "latin1");
  const entry = 4 + 2 * sector;
  data.writeInt32LE(2, entry);
  data.write("loop", entry + 4, "latin1");
  data.writeInt32LE(1, entry + 148);
  return data;
}

// One repeat closed 255 times by each of five bars: the closings multiply, and five bars would
// unroll into 255^5 played bars, far over the budget of played bars.
function repeatBomb() {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const tex = `\\title "Repeats" \\tempo 120 .
\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
\\ro 3.6.4 r.4 r.2 |${" \\rc 255 3.6.4 r.4 r.2 |".repeat(5)}`;
  return new exporter.Gp7Exporter().export(importer.ScoreLoader.loadAlphaTex(tex, settings), settings);
}

// Eight processes that keep a core each busy, for as long as the test runs.
function busyLoops(count) {
  return Array.from({ length: count }, () => spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
}

function stopAll(children) {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
}

// The main thread's tasks while `during` runs, from Chromium's trace: the longest one's thread
// time is the longest the page could not answer. Thread time holds the throttling's slowing down
// but not the waits for a core that the busy loops and other processes cause; the test's own
// DevTools messages are left out.
async function longestTask(cdp, during) {
  const events = [];
  const collect = ({ value }) => events.push(...value);
  cdp.on("Tracing.dataCollected", collect);
  await cdp.send("Tracing.start", { categories: "toplevel,__metadata", transferMode: "ReportEvents" });
  try {
    await during();
  } finally {
    const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    await complete;
    cdp.off("Tracing.dataCollected", collect);
  }
  const mains = new Set(
    events
      .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const onMain = (e) => e.ph === "X" && mains.has(`${e.pid}:${e.tid}`);
  // the test's own DevTools messages (its waits look for roles and names over the whole page) are
  // tasks of their own: left out with everything that runs within them
  const devTools = events.filter(
    (e) => onMain(e) && e.args?.chrome_mojo_event_info?.mojo_interface_tag === "blink.mojom.DevToolsSession",
  );
  const within = (e, d) => e.pid === d.pid && e.tid === d.tid && e.ts < d.ts + d.dur && d.ts < e.ts + e.dur;
  const tasks = events.filter((e) => onMain(e) && typeof e.tdur === "number").sort((a, b) => b.tdur - a.tdur);
  const longest = tasks.find((e) => !devTools.some((d) => within(e, d)));
  assert.ok(longest, "the trace holds the page's tasks");
  return longest.tdur / 1000;
}

// The library's copy of an imported file: the one named so outside the folder it came from.
function libraryCopy(home, name) {
  const copies = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder)) {
      const path = join(folder, entry);
      if (statSync(path).isDirectory()) walk(path);
      else if (entry === name && path !== join(home, name)) copies.push(path);
    }
  };
  walk(home);
  assert.equal(copies.length, 1, `the library holds one copy of ${name}: ${copies.join(", ")}`);
  return copies[0];
}

// Chooses the file in the import dialog (answered through the host's test controls), and waits for
// the imported tab's opening to end: its score drawn and Play possible, or its refusal.
async function importAndOpen(page, path) {
  const before = await page.evaluate(() => window.location.hash);
  await control(page, "dialog", { paths: [path] });
  await fireMenu(page, "menu-import-tabs");
  await page.waitForFunction((was) => window.location.hash.startsWith("#/tabs/") && window.location.hash !== was, before, {
    timeout: 120000,
  });
  await openingEnds(page);
}

// The old tab stays on screen while the new one is drawn: its Play and lines are not the new one's.
async function openingEnds(page) {
  const id = await page.evaluate(() => window.location.hash.slice("#/tabs/".length));
  await page.locator(`[data-open-tab="${id}"]`).waitFor({ timeout: 120000 });
  const playable = page.getByRole("button", { name: "Play" }).and(page.locator(":enabled"));
  const alert = page.getByRole("alert");
  await playable.or(alert).first().waitFor({ timeout: 120000 });
  // the score's lines are laid out in slices, and may come a little after Play
  if ((await alert.count()) === 0) await page.locator("[data-line] svg").or(alert).first().waitFor({ timeout: 120000 });
}

const alertText = (page) => page.getByRole("alert").textContent({ timeout: 120000 });

export const tabReadingTests = [
  [
    "tab reading: on a page slowed six times beside eight busy loops every corpus file opens, a huge tab is too large, a hang too long",
    async (t) => {
      if (!t.realHost || !t.testControls)
        t.skip("needs quavelin --serve --test-controls, whose controls answer the import dialog");
      const home = t.newHome({ answered: true });
      for (const file of corpusFiles) writeFileSync(join(home, file), readFileSync(join(corpus, file)));
      writeFileSync(join(home, "Repeats.gp"), repeatBomb());
      writeFileSync(join(home, "Hang.gpx"), readerHang());
      writeFileSync(join(home, "Stuck.gpx"), readFileSync(join(corpus, "rhythm.gpx")));
      const host = await t.start(home);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      // the page subscribes to menu events once its first screen shows
      await page.waitForTimeout(500);
      const cdp = await page.context().newCDPSession(page);
      const loops = busyLoops(8);
      try {
        await cdp.send("Emulation.setCPUThrottlingRate", { rate: 6 });
        const whileOpening = await longestTask(cdp, async () => {
          for (const file of corpusFiles) {
            await importAndOpen(page, join(home, file));
            assert.equal(await page.getByRole("alert").count(), 0, `${file} opens`);
            assert.ok((await page.locator("[data-line] svg").count()) > 0, `${file} is drawn`);
          }
        });

        await importAndOpen(page, join(home, "Repeats.gp"));
        assert.equal(await alertText(page), "Could Not Load Tab" + "The tab is too large to play.");
        await page.getByRole("button", { name: "Try Again" }).waitFor();

        // a guard far shorter than the product's minute, and long enough after the few seconds at
        // which the view says it is still reading for that view to be seen on two starved cores,
        // where the page takes seconds to draw each change
        await control(page, "emit", { event: "tab-read-guard", payload: { ms: 20000 } });
        await control(page, "dialog", { paths: [join(home, "Hang.gpx")] });
        await fireMenu(page, "menu-import-tabs");
        const report = page.getByRole("dialog", { name: "“Hang.gpx” took too long to read." });
        await report.waitFor({ timeout: 120000 });
        await report.getByRole("button", { name: "OK" }).click();
        await report.waitFor({ state: "detached" });

        // a good file imported, then its library copy replaced by the one that hangs the reader
        await importAndOpen(page, join(home, "Stuck.gpx"));
        assert.equal(await page.getByRole("alert").count(), 0, "Stuck.gpx opens before it is replaced");
        const stuckId = await page.evaluate(() => window.location.hash.slice("#/tabs/".length));
        writeFileSync(libraryCopy(home, "Stuck.gpx"), readerHang());
        await page.evaluate(() => (window.location.hash = "#/today"));
        await page.locator('[data-screen="today"]').waitFor();
        await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), stuckId);
        await page.getByText("Preparing tab…").waitFor();
        // while the reader hangs: once the view says so, for a stretch well before the guard (the
        // screen's showing before it and the failure view's drawing after it are the page's own
        // work, told with the openings')
        await page.getByText("Still reading the tab…").waitFor({ timeout: 30000 });
        await page.getByRole("button", { name: "Cancel" }).waitFor();
        const whileHung = await longestTask(cdp, () => page.waitForTimeout(1500));
        assert.equal(await alertText(page), "Could Not Load Tab" + "The tab took too long to read.");
        await page.getByRole("button", { name: "Try Again" }).waitFor();
        await page.screenshot({ path: join(t.artifacts, "tab-reading-too-long.png") });

        // the openings' own work on the page (their rendering and the player's loading, not the
        // reading) is told, not judged here
        console.log(
          `tab reading: the slowed page's longest task while tabs opened ${Math.round(whileOpening)} ms, while a reader hung ${Math.round(whileHung)} ms`,
        );
        assert.ok(whileHung < 100, `the page could not answer for ${Math.round(whileHung)} ms while the reader hung`);
        assert.deepEqual(problems, []);
      } finally {
        stopAll(loops);
        await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 }).catch(() => undefined);
      }
    },
  ],
];
