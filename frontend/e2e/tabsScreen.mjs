// The Tabs screen against the real host: a generated tab imported and opened, its score drawn,
// and the playback cursor moving with the engine's real playback while the view scrolls after it.
/* global document, window, getComputedStyle, MutationObserver -- read inside the page, in the functions handed to it */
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

export function writeTex(dir, name, tex) {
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

// Rectangles of the elements a selector finds inside the page, as {x, y, r, b, name}.
const boxes = (page, selector) =>
  page.evaluate((sel) => {
    return [...document.querySelectorAll(sel)]
      .filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden")
      .map((el) => {
        const r = el.getBoundingClientRect();
        const name = el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30);
        return { x: r.left, y: r.top, r: r.right, b: r.bottom, name };
      });
  }, selector);

const overlaps = (a, b) => a.x < b.r - 0.5 && b.x < a.r - 0.5 && a.y < b.b - 0.5 && b.y < a.b - 0.5;
const inside = (a, box) => a.x >= box.x - 0.5 && a.r <= box.r + 0.5 && a.y >= box.y - 0.5 && a.b <= box.b + 0.5;

function assertApart(list, what) {
  for (let i = 0; i < list.length; i++)
    for (let j = i + 1; j < list.length; j++)
      assert.ok(!overlaps(list[i], list[j]), `${what}: ${list[i].name} overlaps ${list[j].name}`);
}

const longTitle = "Variations on a Theme for Two Guitars and Bass";

async function openBand(t, env) {
  const home = t.newHome({ answered: true });
  const host = await t.start(home, [], env);
  const { page, problems } = await openPage(await t.browser(), host.address);
  await page.locator('[data-screen="today"]').waitFor();
  for (const name of ["Another Song", longTitle]) await importTab(page, home, name, band);
  const tabs = await ipc(page, "library_tabs", {});
  const id = tabs.answer.tabs.find((tab) => tab.title === longTitle).id;
  await page.evaluate((tab) => (window.location.hash = `#/tabs/${tab}`), id);
  await page.getByText("Preparing tab…").waitFor({ state: "detached" });
  await page.getByRole("region", { name: "Score" }).waitFor();
  return { page, problems };
}

export const tabsScreenTests = [
  [
    "the tabs screen keeps its score usable and nothing overlaps at 960x600, 1024x700, 1280x800 and 1440x900",
    async (t) => {
      const { page, problems } = await openBand(t);
      for (const [width, height] of [
        [960, 600],
        [1024, 700],
        [1280, 800],
        [1440, 900],
      ]) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(500);
        await page.screenshot({ path: join(t.artifacts, `tabs-screen-${width}x${height}.png`) });
        const at = `at ${width}x${height}`;
        const [score] = await boxes(page, '[role=region][aria-label="Score"]');
        assert.ok(score.r - score.x >= 600, `the score is ${Math.round(score.r - score.x)} px wide ${at}`);
        const [bar] = await boxes(page, "[data-testid=player-box]");
        assert.ok(bar.x >= score.x - 0.5 && bar.r <= score.r + 0.5, `the transport bar stays in the score's column ${at}`);
        const controls = await boxes(page, "[data-testid=player-box] button");
        assert.ok(controls.length >= 7, `the transport's controls ${at}`);
        for (const c of controls) assert.ok(inside(c, bar), `${c.name} lies inside the transport bar ${at}`);
        assertApart(controls, `the transport ${at}`);
        const [toolbar] = await boxes(page, "[role=toolbar]");
        const tools = await boxes(page, "[role=toolbar] > *:not(.flex-1)");
        for (const c of tools) assert.ok(inside(c, toolbar), `${c.name} lies inside the toolbar ${at}`);
        assertApart(tools, `the toolbar ${at}`);
        const columns = await boxes(page, "aside");
        for (const column of columns)
          assert.ok(!overlaps(column, score), `the ${column.name} column stays beside the score ${at}`);
        const hints = await page.evaluate(() =>
          [...new Set([...document.querySelectorAll("[data-key-hints] kbd")].map((k) => k.parentElement))]
            .map((hint) => hint.getBoundingClientRect())
            .filter((r, _, all) => r.top < all[0].bottom)
            .map((r) => ({ x: r.left, y: r.top, r: r.right, b: r.bottom, name: "hint" })),
        );
        assertApart(hints, `the key hints ${at}`);
        // the title breaks between words where it must, never a word a line
        const title = await page.getByRole("heading", { name: longTitle }).evaluate((h) => {
          const line = parseFloat(getComputedStyle(h).lineHeight);
          return Math.round(h.getBoundingClientRect().height / line);
        });
        assert.ok(title <= 3, `the title takes ${title} lines ${at}`);
      }
      assert.deepEqual(problems, []);
    },
  ],

  [
    "the tabs screen works from the keyboard alone: Tab reaches each control with a visible ring, Enter and Space act on it, Space on the score plays",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("keys rate=48000");
      const { page, problems } = await openBand(t, pulse.env);
      await page.waitForTimeout(1500); // the sounds and the piece are in the engine
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          const style = getComputedStyle(el);
          const ring =
            (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) ||
            (style.boxShadow && style.boxShadow !== "none");
          return {
            name: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40),
            role: el.getAttribute("role") || el.tagName.toLowerCase(),
            ring,
          };
        });
      // Tab to a control by its name, checking the ring of every control passed on the way
      const tabTo = async (name) => {
        for (let i = 0; i < 80; i++) {
          await page.keyboard.press("Tab");
          const now = await focused();
          assert.ok(now.ring, `${now.role} "${now.name}" shows no focus ring`);
          if (typeof name === "string" ? now.name === name : name.test(now.name)) return now;
        }
        assert.fail(`Tab never reached ${name}`);
      };
      await page.locator("body").focus();

      await tabTo("Settings");
      await page.keyboard.press("Enter");
      await page.getByRole("dialog").waitFor();
      assert.equal(await page.getByRole("button", { name: "Pause" }).count(), 0, "Enter on Settings did not play");
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });

      await tabTo(/^Another Song/);
      await page.keyboard.press("Enter");
      await page.getByRole("heading", { name: "Another Song" }).waitFor();
      await page.getByRole("region", { name: "Score" }).waitFor();
      await page.waitForTimeout(1500);
      assert.equal(
        await page.getByRole("button", { name: "Pause" }).count(),
        0,
        "Enter on a song row opened it, and did not play",
      );

      await tabTo("Add “Another Song” to Favorites");
      await page.keyboard.press("Space");
      await page.getByRole("button", { name: "Remove “Another Song” from Favorites" }).waitFor();

      await tabTo("Score");
      await page.screenshot({ path: join(t.artifacts, "tabs-screen-score-focused.png") });
      await page.keyboard.press("Space");
      await page.getByRole("button", { name: "Pause" }).waitFor();
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Play" }).waitFor();

      await tabTo("Count-in");
      await page.keyboard.press("Space");
      assert.equal(await page.getByRole("button", { name: "Count-in" }).getAttribute("aria-pressed"), "true");
      await page.keyboard.press("Space");
      await tabTo("Play");
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Pause" }).waitFor();
      await page.keyboard.press("Space");
      await page.getByRole("button", { name: "Play" }).waitFor();
      assert.deepEqual(problems, []);
    },
  ],

  [
    "the Change Tuning dialog shows whole tuning names and labels its capo field",
    async (t) => {
      const { page, problems } = await openBand(t);
      await page.setViewportSize({ width: 960, height: 600 });
      await page.getByRole("button", { name: "Expand Tracks" }).click();
      await page.getByRole("button", { name: "Change Tuning…" }).click();
      const dialog = page.getByRole("dialog", { name: "Change Tuning" });
      await dialog.waitFor();
      assert.equal(await dialog.getByText("Capo", { exact: true }).isVisible(), true, "the capo field's label shows");
      await dialog.getByRole("button", { name: "Tuning", exact: true }).click();
      const names = await page
        .getByRole("menuitem")
        .evaluateAll((items) =>
          items.map((item) => item.firstElementChild?.textContent ?? "").filter((name) => name && !name.endsWith("…")),
        );
      const longest = names.reduce((a, b) => (b.length > a.length ? b : a), "");
      await page
        .getByRole("menuitem")
        .filter({ has: page.getByText(longest, { exact: true }) })
        .first()
        .click();
      const cut = await dialog.getByRole("button", { name: "Tuning", exact: true }).evaluate((button) => {
        const name = button.querySelector("span");
        return { text: name.textContent, cut: name.scrollWidth > name.clientWidth + 0.5 };
      });
      assert.deepEqual(cut, { text: longest, cut: false });
      await page.screenshot({ path: join(t.artifacts, "change-tuning-960x600.png") });
      assert.deepEqual(problems, []);
    },
  ],

  [
    "focus mode folds the tabs list and the tracks column, and leaving it opens them again",
    async (t) => {
      const { page, problems } = await openBand(t);
      await page.setViewportSize({ width: 1920, height: 1080 });
      await page.waitForTimeout(300);
      const list = page.getByRole("complementary", { name: "Tabs" });
      assert.equal(await list.getByRole("heading", { name: "Tabs" }).count(), 1, "the list is open");
      await page.getByRole("button", { name: "Focus Mode" }).click();
      await list.getByRole("button", { name: "Show Tabs" }).waitFor();
      await page.getByRole("button", { name: "Expand Tracks" }).waitFor();
      await page.screenshot({ path: join(t.artifacts, "tabs-screen-focus-mode.png") });
      await page.getByRole("button", { name: "Exit Focus Mode" }).click();
      await list.getByRole("heading", { name: "Tabs" }).waitFor();
      await page.getByRole("button", { name: "Collapse Tracks" }).waitFor();
      assert.deepEqual(problems, []);
    },
  ],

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
      assert.equal(await alert.textContent(), "Could Not Load Tab" + "The tab is too large to play.");
      const gap = await page.evaluate(() => window.__longestGap);
      assert.ok(gap < 500, `the page stalled for ${Math.round(gap)} ms`);
      await page.screenshot({ path: join(t.artifacts, "tab-refused.png") });
    },
  ],

  [
    "a tab reloaded before the Tabs screen's code arrived opens in the worker started meanwhile, at 960x600 and 1440x900 and from the keyboard",
    async (t) => {
      const home = t.newHome({ answered: true });
      const host = await t.start(home);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const id = await importTab(page, home, "Band Practice", band);
      await page.evaluate((tab) => (window.location.hash = `#/tabs/${tab}`), id);
      await page.getByRole("region", { name: "Score" }).waitFor();
      // when each worker is made and when the Tabs screen first shows, on the page's own clock
      await page.addInitScript(() => {
        const Made = window.Worker;
        window.__workers = [];
        window.Worker = class extends Made {
          constructor(...args) {
            super(...args);
            window.__workers.push(performance.now());
          }
        };
        new MutationObserver((_, observer) => {
          if (!document.querySelector('[data-screen="tabs"]')) return;
          window.__tabsShown = performance.now();
          observer.disconnect();
        }).observe(document, { childList: true, subtree: true });
      });
      for (const [width, height] of [
        [960, 600],
        [1440, 900],
      ]) {
        await page.setViewportSize({ width, height });
        await page.reload();
        await page.getByRole("heading", { name: "Band Practice" }).waitFor();
        await page.locator("[data-line] svg").first().waitFor();
        const { workers, shown } = await page.evaluate(() => ({ workers: window.__workers, shown: window.__tabsShown }));
        const at = `at ${width}x${height}`;
        assert.equal(workers.length, 1, `one worker read the tab ${at}: ${JSON.stringify(workers)}`);
        assert.ok(workers[0] < shown, `the worker started (${workers[0]} ms) before the screen showed (${shown} ms) ${at}`);
        // from the keyboard: Tab reaches the score with its ring
        await page.locator("body").focus();
        let reached = false;
        for (let i = 0; i < 60 && !reached; i++) {
          await page.keyboard.press("Tab");
          reached = await page.evaluate(() => {
            const el = document.activeElement;
            const style = getComputedStyle(el);
            const ring = (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none";
            return el.getAttribute("aria-label") === "Score" && ring;
          });
        }
        assert.ok(reached, `Tab reaches the score with a visible ring ${at}`);
        await page.screenshot({ path: join(t.artifacts, `tab-reloaded-${width}x${height}.png`) });
      }
      assert.deepEqual(problems, []);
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
      // at 1440x900 the tracks column folds to give the score room; opened, the list folds instead
      await page.getByRole("button", { name: "Expand Tracks" }).click();
      await page.getByRole("button", { name: "Show Tabs" }).waitFor();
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
      await page.getByRole("button", { name: "Expand Tracks" }).click();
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
