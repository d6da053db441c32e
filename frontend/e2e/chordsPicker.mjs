// The chord picker end to end: a chord-change exercise made in the exercise form, its chords picked
// in "Pick a Chord" from the keyboard (a typed chord, then a tile reached with the arrows), a row
// moved with Alt and an arrow, and the saved exercise showing its chords as diagrams.
/* global document, window -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { screenshots } from "./pages.mjs";
import { openPage } from "./tests.mjs";

async function shoot(t, page, name) {
  const dir = join(t.artifacts, "chords-picker");
  mkdirSync(dir, { recursive: true });
  await screenshots(page, dir, name);
}

const focusedTile = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-tile") ?? null);
const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);

// Tab until a chord tile has the focus; the grid holds one tab stop.
async function tabToGrid(page) {
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press("Tab");
    if ((await focusedTile(page)) !== null) return;
  }
  assert.fail("no chord tile took the focus");
}

async function rowNames(form) {
  return form
    .getByRole("list", { name: "Chords" })
    .getByRole("listitem")
    .evaluateAll((rows) => rows.map((row) => row.querySelector("button")?.getAttribute("aria-label")?.split(",")[0]));
}

export const chordsPickerTests = [
  [
    "chords of a chord-change exercise are picked from the keyboard in Pick a Chord, moved, and shown as diagrams",
    async (t) => {
      const home = t.newHome({ answered: true });
      const host = await t.start(home, []);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      await page.evaluate(() => (window.location.hash = "#/exercises"));
      await page.locator('[data-screen="exercises"]').waitFor();
      await page.getByRole("button", { name: "New…" }).first().click();
      const form = page.getByRole("dialog", { name: "New Exercise" });
      await form.getByRole("radio", { name: /Chord Change/ }).click();

      // A typed chord is listed first: Tab reaches it in the grid, Enter picks it.
      await form.getByRole("button", { name: "Add Chord" }).focus();
      await page.keyboard.press("Enter");
      const picker = page.getByRole("dialog", { name: "Pick a Chord" });
      await picker.waitFor();
      const search = picker.getByRole("searchbox", { name: "Search chords" });
      await page.waitForFunction(() => document.activeElement?.getAttribute("type") === "search");
      await page.keyboard.type("am7");
      await picker.getByRole("region", { name: "Chords found" }).waitFor();
      await tabToGrid(page);
      assert.equal(await focusedLabel(page), "Am7");
      await page.keyboard.press("Enter");
      await picker.waitFor({ state: "detached" });
      assert.deepEqual(await rowNames(form), ["Am7"]);

      // The level's grid: the arrows move between tiles, Enter picks the one reached.
      await form.getByRole("button", { name: "Add Another Chord" }).focus();
      await page.keyboard.press("Enter");
      await picker.waitFor();
      assert.equal(await search.inputValue(), "");
      await picker.getByRole("navigation", { name: "Chord groups" }).waitFor();
      await shoot(t, page, "pick-a-chord");
      await tabToGrid(page);
      const first = await focusedLabel(page);
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowDown");
      const reached = await focusedLabel(page);
      assert.notEqual(reached, first);
      await page.keyboard.press("Enter");
      await picker.waitFor({ state: "detached" });
      assert.deepEqual(await rowNames(form), ["Am7", reached]);

      // Replacing opens on the replaced chord's level with its tile outlined.
      await form.getByRole("button", { name: /^Am7, chord 1 of 2/ }).click();
      await picker.waitFor();
      assert.equal(await picker.getByRole("button", { name: "Medium", pressed: true }).count(), 1);
      assert.equal(await picker.locator('[data-tile][aria-current="true"]').getAttribute("aria-label"), "Am7");
      await shoot(t, page, "replace-am7");
      await page.keyboard.press("Escape");
      await picker.waitFor({ state: "detached" });

      // Alt+Down moves the row, and the focus stays on it.
      await form.getByRole("button", { name: /^Am7, chord 1 of 2/ }).focus();
      await page.keyboard.press("Alt+ArrowDown");
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label")?.startsWith("Am7, chord 2 of 2"));
      assert.deepEqual(await rowNames(form), [reached, "Am7"]);
      await shoot(t, page, "exercise-form");

      if (!t.realHost) {
        assert.deepEqual(problems, []);
        t.skip("the stand-in host keeps no library to save the exercise in");
      }
      await form.getByRole("button", { name: "Create" }).click();
      await form.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Strum Am7" }).waitFor();
      await page.getByRole("img", { name: "Am7 chord diagram" }).waitFor();
      await shoot(t, page, "exercise-player");
      assert.deepEqual(problems, []);
    },
  ],
];
