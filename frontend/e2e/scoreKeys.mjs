// The Tabs screen's score by the keyboard alone: Tab reaches it once, the arrows move its bar
// caret with the playback cursor, Shift selects bars, L loops them and Create Exercise makes an
// exercise of them; Page Down scrolls; a loop inside a multi-bar rest covers only its own bars.
/* global document, window, getComputedStyle -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { join } from "node:path";
import { writeTex } from "./tabsScreen.mjs";
import { ipc, openPage } from "./tests.mjs";

const guitar = `\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .`;
const riff = "3.6.8 5.6.8 7.5.8 5.5.8 3.4.8 5.4.8 7.3.8 5.3.8";
// 16 bars of eighths: several lines, more than a page at 960x600
const longRiff = `\\title "Key Run" \\tempo 120 . ${guitar} ${Array.from({ length: 16 }, () => riff).join(" | ")} |`;
// two played bars, eight bars of rest (one multi-bar rest), two played bars
const resting = `\\title "Long Rest" \\tempo 120 . ${guitar} ${riff} | ${riff} | ${"r.1 | ".repeat(8)}${riff} | ${riff} |`;

async function openTab(t, tex, name) {
  const home = t.newHome({ answered: true });
  const host = await t.start(home);
  const { page, problems } = await openPage(await t.browser(), host.address);
  await page.locator('[data-screen="today"]').waitFor();
  const { ok, answer } = await ipc(page, "library_import_tab", {
    path: writeTex(home, name, tex),
    title: name,
    artist: "",
    folderId: null,
  });
  assert.ok(ok, JSON.stringify(answer));
  await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), answer.id);
  await page.getByText("Preparing tab…").waitFor({ state: "detached" });
  await page.locator("[data-line] svg").first().waitFor();
  return { page, problems, id: answer.id };
}

// What has the focus: its label, whether it lies inside the score, and whether it shows a ring.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return {
      name: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40),
      inScore: el.closest("[data-testid=tab-score]") !== null,
      ring: (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none",
    };
  });

async function tabTo(page, name, key = "Tab") {
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press(key);
    const now = await focused(page);
    if (now.name === name) return now;
  }
  assert.fail(`${key} never reached ${name}`);
}

const said = (page) => page.getByTestId("bar-caret-text").textContent();
const rect = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, r: r.right, y: r.top, b: r.bottom };
  });

async function shots(page, dir, name) {
  for (const [width, height] of [
    [960, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(dir, `${name}-${width}x${height}.png`) });
  }
}

export const scoreKeysTests = [
  [
    "score keys: Tab to the score, the arrows and Shift select bars 3-4, L loops them and Create Exercise saves them, all by keys",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const { page, problems } = await openTab(t, longRiff, "Key Run");
      await page.setViewportSize({ width: 960, height: 600 });
      await page.waitForTimeout(800); // the piece is in the engine
      await page.locator("body").focus();

      // one Tab stop: the score, with its ring, and the next Tab leaves it
      const score = await tabTo(page, "Score");
      assert.ok(score.ring, "the score shows its focus ring");
      assert.equal(await said(page), "Bar 1.");
      await page.keyboard.press("Tab");
      const after = await focused(page);
      assert.ok(!after.inScore && after.name !== "Score", `Tab left the score for "${after.name}"`);
      await page.keyboard.press("Shift+Tab");
      assert.equal((await focused(page)).name, "Score", "Shift+Tab comes back to the score in one step");
      const caret = page.getByTestId("bar-caret");

      // the arrows move the caret, and the stopped cursor follows it
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      assert.equal(await said(page), "Bar 3.");
      await page.waitForTimeout(300);
      const onBar = await rect(caret);
      const cursor = await rect(page.getByTestId("playback-cursor"));
      const middle = (cursor.x + cursor.r) / 2;
      assert.ok(middle >= onBar.x && middle <= onBar.r, `the cursor (${middle}) stands in bar 3 (${onBar.x}–${onBar.r})`);
      // Down and Up move the caret here, and leave the speed as it is
      const speed = await page.getByTestId("speed").textContent();
      await page.keyboard.press("ArrowDown");
      assert.notEqual(await said(page), "Bar 3.", "Down moved the caret to the line below");
      await page.keyboard.press("ArrowUp");
      assert.equal(await said(page), "Bar 3.");
      assert.equal(await page.getByTestId("speed").textContent(), speed);
      await shots(page, t.artifacts, "score-keys-caret");

      await page.keyboard.press("Shift+ArrowRight");
      assert.equal(await said(page), "Bar 4. Bars 3–4 selected.");
      await page.getByTestId("bar-selection").first().waitFor();
      await shots(page, t.artifacts, "score-keys-selection");
      await page.keyboard.press("l");
      assert.equal(await page.getByRole("button", { name: "Loop", exact: true }).getAttribute("aria-pressed"), "true");
      assert.equal(await said(page), "Bar 4. Bars 3–4 looped.");
      await shots(page, t.artifacts, "score-keys-looped");

      await tabTo(page, "Create Exercise");
      await page.keyboard.press("Enter");
      const form = page.getByRole("dialog", { name: "New Exercise" });
      await form.waitFor();
      assert.equal(await form.getByLabel("Name").inputValue(), "Key Run Bars 3–4");
      await tabTo(page, "Create");
      await page.keyboard.press("Enter");
      await form.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Saved as exercise “Key Run Bars 3–4”. Open it" }).waitFor();
      const { exercises } = (await ipc(page, "library_exercises")).answer;
      assert.equal(exercises.length, 1);
      assert.deepEqual(exercises[0].content.bars, { first: 3, last: 4 });
      assert.deepEqual(problems, []);
    },
  ],

  [
    "score keys: Page Down and Page Up scroll the score, Home and End go to its first and last bar, and the arrows step the speed again once the focus leaves it",
    async (t) => {
      const { page, problems } = await openTab(t, longRiff, "Key Run");
      await page.setViewportSize({ width: 960, height: 600 });
      await page.waitForTimeout(500);
      await page.locator("body").focus();
      await tabTo(page, "Score");
      const scroller = page.getByTestId("tab-score");
      const top = () => scroller.evaluate((el) => el.scrollTop);
      const page0 = await top();
      await page.keyboard.press("PageDown");
      const page1 = await top();
      const height = await scroller.evaluate((el) => el.clientHeight);
      assert.ok(page1 - page0 > height * 0.5, `Page Down scrolled ${page1 - page0} of ${height}`);
      await page.keyboard.press("PageUp");
      assert.equal(await top(), page0);
      await page.keyboard.press("End");
      assert.equal(await said(page), "Bar 16.");
      // the caret's line is scrolled into view
      const [view, caret] = [await rect(scroller), await rect(page.getByTestId("bar-caret"))];
      assert.ok(caret.y >= view.y && caret.b <= view.b, `the last bar's caret is in view: ${JSON.stringify({ view, caret })}`);
      await page.keyboard.press("Home");
      assert.equal(await said(page), "Bar 1.");
      assert.equal(await top(), 0);
      await page.screenshot({ path: join(t.artifacts, "score-keys-home-960x600.png") });

      // with the focus off the score the arrows are the speed's again
      await tabTo(page, "Play");
      await page.evaluate(() => document.activeElement.blur());
      const speed = page.getByTestId("speed");
      await page.keyboard.press("ArrowDown");
      assert.equal(await speed.textContent(), "95 %");
      assert.deepEqual(problems, []);
    },
  ],

  [
    "score keys: bars looped inside a multi-bar rest are banded over their own share of it, at 960x600 and 1440x900",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const { page, problems } = await openTab(t, resting, "Long Rest");
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.waitForTimeout(800);
      await page.locator("body").focus();
      await tabTo(page, "Score");
      // bars 4 and 5 are the second and third of the rest's eight
      for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
      await page.keyboard.press("Shift+ArrowRight");
      assert.equal(await said(page), "Bar 5. Bars 4–5 selected.");
      await page.keyboard.press("l");
      assert.equal(await said(page), "Bar 5. Bars 4–5 looped.");
      for (const [width, height] of [
        [960, 600],
        [1440, 900],
      ]) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(600);
        const bands = page.locator(".notation-loop");
        assert.equal(await bands.count(), 1);
        const band = await rect(bands.first());
        // the caret covers bar 5, an eighth of the rest; the band two such bars, from the second
        const caret = await rect(page.getByTestId("bar-caret"));
        const bar = caret.r - caret.x;
        assert.ok(bar > 10, `a bar of the rest is ${bar} px wide`);
        assert.ok(Math.abs(band.r - band.x - 2 * bar) < 2, `the band is ${band.r - band.x} px for two bars of ${bar}`);
        assert.ok(Math.abs(band.r - caret.r) < 1, `the band (${band.x}–${band.r}) ends with bar 5 (${caret.r})`);
        await page.screenshot({ path: join(t.artifacts, `score-keys-rest-band-${width}x${height}.png`) });
      }
      assert.deepEqual(problems, []);
    },
  ],
];
