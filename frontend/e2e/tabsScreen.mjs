// The Tabs screen against the real host: a generated tab imported and opened, its score drawn,
// and the playback cursor moving with the engine's real playback while the view scrolls after it.
/* global document, window -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { LogLevel, Settings, exporter, importer } from "@coderline/alphatab";
import { ipc, openPage } from "./tests.mjs";

// 48 quick bars (240 bpm, a second each) of eighth notes on one guitar track.
function writeTab(dir) {
  return writeTex(dir, "Long Run", longRun());
}

function longRun() {
  const bar = "3.6.8 5.6.8 7.5.8 5.5.8 3.4.8 5.4.8 7.3.8 5.3.8";
  const tex = `\\title "Long Run" \\artist "Generated" \\tempo 240 .
\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
${Array.from({ length: 48 }, () => bar).join(" | ")} |`;
  return tex;
}

function writeTex(dir, name, tex) {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const score = importer.ScoreLoader.loadAlphaTex(tex, settings);
  const path = join(dir, `${name}.gp`);
  writeFileSync(path, new exporter.Gp7Exporter().export(score, settings));
  return path;
}

const cursorBox = (page) =>
  page.getByTestId("playback-cursor").evaluate((el) => {
    const r = el.getBoundingClientRect();
    const scroller = document.querySelector("[data-testid=tab-score]");
    return { hidden: el.hidden, x: r.left, y: r.top + scroller.scrollTop, scrollTop: scroller.scrollTop };
  });

// A band of three: two guitars and a bass, a few bars each.
const band = `\\title "Band Practice" \\artist "Generated" \\tempo 120 .
\\track "Rhythm" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
0.6.4 3.6.4 5.5.4 3.5.4 | 0.6.1 |
\\track "Lead" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
5.1.4 7.1.4 8.1.4 7.1.4 | 5.1.1 |
\\track "Bass" \\instrument 33 \\staff {tabs} \\tuning (G2 D2 A1 E1) .
0.4.2 3.4.2 | 0.4.1 |`;

async function importTab(page, home, name, tex) {
  const { ok, answer } = await ipc(page, "library_import_tab", {
    path: writeTex(home, name, tex),
    title: name,
    artist: "Generated",
    folderId: null,
  });
  assert.ok(ok, JSON.stringify(answer));
  return answer.id;
}

// One repeat closed 255 times by each of five bars: the closings multiply, and the five bars would
// unroll into 255^5 passes.
const repeatBomb = `\\title "Repeats" \\tempo 120 .
\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
\\ro 3.6.4 r.4 r.2 |${" \\rc 255 3.6.4 r.4 r.2 |".repeat(5)}`;

export const tabsScreenTests = [
  [
    "a tab whose repeats would play for days is refused while the page stays responsive",
    async (t) => {
      const home = t.newHome({ answered: true });
      const host = await t.start(home);
      const { page } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const id = await importTab(page, home, "Repeats", repeatBomb);
      // the longest the page's timer waited past its time while the tab was prepared
      await page.evaluate(() => {
        window.__longestGap = 0;
        let last = performance.now();
        window.setInterval(() => {
          const now = performance.now();
          window.__longestGap = Math.max(window.__longestGap, now - last - 20);
          last = now;
        }, 20);
      });
      await page.evaluate((tab) => (window.location.hash = `#/tabs/${tab}`), id);
      const alert = page.getByRole("alert");
      await alert.waitFor({ timeout: 15000 });
      assert.equal(await alert.textContent(), "Could Not Load Tab" + "The tab file is corrupted or in an unsupported format.");
      const gap = await page.evaluate(() => window.__longestGap);
      assert.ok(gap < 500, `the page stalled for ${Math.round(gap)} ms`);
      await page.screenshot({ path: join(t.artifacts, "tab-refused.png") });
    },
  ],

  [
    "the tabs screen's tracks panel mixes an open tab and keeps its volumes and notes across a reload",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("tracks rate=48000");
      const home = t.newHome({ answered: true });
      const host = await t.start(home, [], pulse.env);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const id = await importTab(page, home, "Band Practice", band);
      await page.evaluate((tab) => (window.location.hash = `#/tabs/${tab}`), id);
      const panel = page.getByRole("complementary", { name: "Tracks" });
      const mixer = panel.getByRole("list", { name: "Mixer" });
      await mixer.waitFor();
      const rows = await mixer.getByRole("listitem").allTextContents();
      assert.deepEqual(
        rows.map((r) => r.replace(/MS$/, "")),
        ["Rhythm", "Lead", "Bass", "Metronome"],
      );
      await page.getByText("Preparing tab…").waitFor({ state: "detached" });

      const volume = panel.getByLabel("Volume of Lead");
      await volume.focus();
      for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowLeft");
      await panel.getByRole("button", { name: "Mute Rhythm" }).click();
      assert.equal(await panel.getByRole("button", { name: "Mute Rhythm" }).getAttribute("aria-pressed"), "true");
      const notes = panel.getByRole("textbox", { name: "Notes" });
      await notes.click();
      await page.keyboard.type("Lead enters in bar 2; count in.");
      await page.screenshot({ path: join(t.artifacts, "tracks-panel.png") });
      await notes.blur();
      await page.waitForTimeout(800); // the practice settings are written one at a time

      await page.reload();
      await mixer.waitFor();
      assert.equal(await panel.getByRole("textbox", { name: "Notes" }).inputValue(), "Lead enters in bar 2; count in.");
      assert.equal(await panel.getByLabel("Volume of Lead").inputValue(), "97");
      assert.equal(await panel.getByLabel("Volume of Rhythm").inputValue(), "100");
      // a mute lasts only while the tab is open
      assert.equal(await panel.getByRole("button", { name: "Mute Rhythm" }).getAttribute("aria-pressed"), "false");
      assert.deepEqual(problems, []);
    },
  ],

  [
    "an imported tab's score is drawn, and its cursor and the view follow real playback",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("screen rate=48000");
      const home = t.newHome({ answered: true });
      const host = await t.start(home, [], pulse.env);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const { ok, answer } = await ipc(page, "library_import_tab", {
        path: writeTab(home),
        title: "Long Run",
        artist: "Generated",
        folderId: null,
      });
      assert.ok(ok, JSON.stringify(answer));
      await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), answer.id);
      await page.getByRole("heading", { name: "Long Run" }).waitFor();
      await page.getByRole("img", { name: /^Bars? 1(–\d+)?$/ }).waitFor();
      await page.getByText("Preparing tab…").waitFor({ state: "detached" });
      assert.ok((await page.locator("[data-line]").count()) > 4, "the score has several lines");
      await page.waitForTimeout(1500); // the sounds and the piece are in the engine

      await page.keyboard.press("Space");
      await page.getByRole("button", { name: "Pause" }).waitFor();
      const seen = [];
      for (let waited = 0; waited < 9000; waited += 300) {
        await page.waitForTimeout(300);
        seen.push(await cursorBox(page));
      }
      await page.screenshot({ path: join(t.artifacts, "tabs-screen-playing.png") });
      await page.keyboard.press("Space");
      await page.getByRole("button", { name: "Play" }).waitFor();

      assert.deepEqual(problems, []);
      assert.ok(
        seen.every((s) => !s.hidden),
        "the cursor is shown while playing",
      );
      // down the score: each sample at or past the one before, reading line by line
      const order = seen.map((s) => [Math.round(s.y), s.x]);
      for (let i = 1; i < order.length; i++) {
        const [y0, x0] = order[i - 1];
        const [y1, x1] = order[i];
        assert.ok(y1 > y0 + 2 || (Math.abs(y1 - y0) <= 2 && x1 >= x0 - 1), `the cursor went back: ${JSON.stringify(order)}`);
      }
      assert.ok(new Set(order.map(([y]) => y)).size >= 2, `the cursor reached later lines: ${JSON.stringify(order)}`);
      assert.ok(seen.at(-1).scrollTop > 0, "the view scrolled after the cursor");
    },
  ],
];
