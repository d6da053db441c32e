// The store screen end to end, against a loopback HTTPS market with a CA of its own: browse,
// filter, search, open a pack, hear a preview on a private null sink, add the pack and find its
// exercises in the library; with the market gone, the offline overlay.
/* global window -- used inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startMarket } from "./market-server.mjs";
import { ipc, openPage } from "./tests.mjs";
import { record } from "./playback.mjs";
import { logText } from "./usage.mjs";

const peak = (samples) => samples.reduce((m, s) => Math.max(m, Math.abs(s)), 0);
const MiB = 1048576;

// Waits for a condition of the test's own side (the market's counts), with a guard far past any
// real wait.
async function until(what, condition, guardMs = 60000) {
  const end = Date.now() + guardMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`waited ${guardMs / 1000} s for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The store opened on a fresh home against the market, with a screenshot folder.
// A test against a loopback market of its own, started with these options and closed however
// the test ends.
const marketTest = (options, body) => async (t) => {
  if (!t.realHost) t.skip("the stand-in host has no marketplace");
  const market = await startMarket(options);
  try {
    await body(t, market);
  } finally {
    await market.close();
  }
};

async function openStore(t, market, name) {
  const shots = join(t.artifacts, "store");
  mkdirSync(shots, { recursive: true });
  const home = t.newHome({ answered: true });
  const host = await t.start(home, [], { QUAV_TEST_MARKET: market.origin, QUAV_TEST_CA: market.ca });
  const browser = await t.browser();
  const { page, problems } = await openPage(browser, host.address);
  await page.locator('[data-screen="today"]').waitFor();
  await page.evaluate(() => (window.location.hash = "#/store"));
  return { home, host, page, problems, shot: (what) => page.screenshot({ path: join(shots, `${name}-${what}.png`) }) };
}

export const storeTests = [
  [
    "the store browses a loopback market, previews and adds a pack, and shows the offline overlay",
    marketTest({}, async (t, market) => {
      const shots = join(t.artifacts, "store");
      mkdirSync(shots, { recursive: true });
      const pulse = await t.pulse("listen rate=48000");
      const home = t.newHome({ answered: true });
      const host = await t.start(home, [], { ...pulse.env, QUAV_TEST_MARKET: market.origin, QUAV_TEST_CA: market.ca });
      const browser = await t.browser();
      const { page, problems } = await openPage(browser, host.address);
      await page.locator('[data-screen="today"]').waitFor();
      await page.evaluate(() => (window.location.hash = "#/store"));
      const featured = page.getByRole("region", { name: "Featured" });
      await featured.waitFor();
      await page.getByRole("heading", { name: "Blues Basics" }).first().waitFor();
      await page.locator('[data-cover="image"]').first().waitFor();
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(shots, "store-start-1440x900.png") });
      await page.setViewportSize({ width: 960, height: 600 });
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(shots, "store-start-960x600.png") });
      await page.setViewportSize({ width: 1440, height: 900 });
      assert.ok(market.asked.includes("v1/catalogue.json"), market.asked.join(" "));

      // Filters: one value of a group, then a second widens; the kind in progress opens its page.
      const column = page.getByRole("complementary", { name: "Marketplace" });
      await column.getByRole("button", { name: "Rock", exact: true }).click();
      await page.getByRole("heading", { name: "All Items" }).waitFor();
      const tiles = page.locator("article");
      assert.deepEqual(await tiles.evaluateAll((a) => a.map((e) => e.getAttribute("aria-label"))), ["Rock Riffs"]);
      await column.getByRole("button", { name: "Jazz", exact: true }).click();
      await page.getByRole("article", { name: "Jazz Comping" }).waitFor();
      await page.getByRole("article", { name: "Jazz Comping" }).getByText("Needs a newer Quavelin").waitFor();
      await page.screenshot({ path: join(shots, "store-filtered-1440x900.png") });
      await page.getByRole("button", { name: "Remove Rock" }).click();
      await page.getByRole("button", { name: "Remove Jazz" }).click();
      await column.getByRole("button", { name: /Routines/ }).click();
      await page.getByText("Whole practice sessions, step by step.").waitFor();

      // Search folds accents: "etudes" finds the café pack by its subtitle.
      const search = page.getByRole("searchbox", { name: "Search packs, styles, techniques" });
      await search.fill("etudes");
      await page.getByRole("heading", { name: "Results" }).waitFor();
      assert.deepEqual(await tiles.evaluateAll((a) => a.map((e) => e.getAttribute("aria-label"))), ["Café Fingerstyle"]);
      await page.screenshot({ path: join(shots, "store-search-1440x900.png") });
      await search.press("Escape");

      // A pack page from the keyboard: the tile's title button, Enter.
      await column.getByRole("button", { name: "Discover" }).click();
      await featured.waitFor();
      await page
        .getByRole("region", { name: "New this month" })
        .getByRole("button", { name: "Blues Basics", exact: true })
        .focus();
      await page.keyboard.press("Enter");
      await page.getByRole("heading", { name: "Blues Basics", level: 1 }).waitFor();
      await page.getByRole("region", { name: "What’s inside" }).waitFor();
      assert.equal(await page.locator("main strong, [data-screen=store] strong").first().textContent(), "Blues Basics");
      assert.equal(await page.locator("[data-screen=store] script").count(), 0);
      await page.getByText("<script>alert(1)</script> stays text.", { exact: false }).waitFor();
      await page.screenshot({ path: join(shots, "store-pack-1440x900.png") });

      // A preview, heard on the private sink.
      const heard = record(pulse.env, "listen", join(home, "preview.raw"));
      await page.waitForTimeout(300);
      await page.getByRole("button", { name: "Play Shuffle in E" }).click();
      await page.getByRole("button", { name: "Stop Shuffle in E" }).waitFor();
      await page.waitForTimeout(3500);
      await page.screenshot({ path: join(shots, "store-preview-1440x900.png") });
      await page.getByRole("button", { name: "Stop Shuffle in E" }).click();
      const samples = await heard.stop();
      assert.ok(peak(samples) > 0.01, `the preview was heard: peak ${peak(samples)} over ${samples.length} samples`);
      assert.ok(market.asked.includes("v1/packs/blues-basics/1/Shuffle%20in%20E.gp?listen"), market.asked.join(" "));

      // Adding from the keyboard: the pack's exercises land in the library, one add only.
      await page.getByRole("complementary", { name: "Price and facts" }).getByRole("button", { name: "Add to Library" }).focus();
      await page.keyboard.press("Enter");
      await page.getByRole("complementary", { name: "Price and facts" }).getByText("In Library").waitFor({ timeout: 20000 });
      await page.getByRole("button", { name: "Open in Exercises" }).waitFor();
      await page.screenshot({ path: join(shots, "store-added-1440x900.png") });
      const listed = await ipc(page, "library_exercises");
      const fromPack = listed.answer.exercises.filter((e) => e.pack?.id === "blues-basics").map((e) => e.name);
      assert.deepEqual(fromPack.sort(), ["Shuffle in E", "Turnaround"]);
      const again = await ipc(page, "marketplace_add", { id: "blues-basics", practices: {}, checked: {} });
      assert.equal(again.answer, "already_added");
      assert.ok(market.asked.includes("v1/packs/blues-basics/1/pack.json?add"));

      await page.getByRole("button", { name: "Open in Exercises" }).click();
      await page.locator('[data-screen="exercises"]').waitFor();
      await page.getByText("Shuffle in E").first().waitFor();
      // the list opens on its folders, the pack's folder open on the exercise
      const exercisesList = page.getByRole("complementary", { name: "Exercises" });
      assert.equal(await exercisesList.getByRole("tab", { name: "Folders" }).getAttribute("aria-selected"), "true");
      const shuffle = listed.answer.exercises.find((e) => e.name === "Shuffle in E");
      assert.ok(shuffle.folderId, JSON.stringify(shuffle));
      assert.ok(new URL(page.url()).hash.endsWith(`/exercises/${shuffle.id}`), page.url());
      await exercisesList.getByRole("group").getByText("Shuffle in E", { exact: true }).waitFor();
      await page.screenshot({ path: join(shots, "exercises-after-add-1440x900.png") });

      // The market gone: the offline overlay over a dimmed screen.
      await market.close();
      await page.evaluate(() => (window.location.hash = "#/store"));
      await page.getByRole("alertdialog", { name: "No internet connection" }).waitFor({ timeout: 15000 });
      await page.getByText("Check your connection and try again.", { exact: true }).waitFor();
      await page.screenshot({ path: join(shots, "store-offline-1440x900.png") });
      await page.setViewportSize({ width: 960, height: 600 });
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, "store-offline-960x600.png") });
      assert.deepEqual(problems, []);
      await host.stop();
    }),
  ],
  [
    "on a slow market a pack page comes while a cover is held, and 3,000 packs list at once",
    marketTest({ extraPacks: 3000 }, async (t, market) => {
      const cover = "images/blues.png";
      market.hold(cover, 20000);
      const { host, page, problems, shot } = await openStore(t, market, "slow-market");
      const featured = page.getByRole("region", { name: "Featured" });
      await featured.getByRole("heading", { name: "Blues Basics" }).waitFor();
      await until("the cover's request", () => market.holding(cover) > 0);
      // The pack page reads the catalogue and the page again while the cover's answer is held.
      await featured.getByRole("button", { name: "View" }).click();
      await page.getByRole("region", { name: "What’s inside" }).waitFor({ timeout: 15000 });
      assert.ok(market.holding(cover) > 0, "the page came while the cover was still held");
      await shot("page-while-cover-held-1440x900");

      // All 3,004 packs listed: only the rows in view are made, and the last pack is a scroll away.
      const column = page.getByRole("complementary", { name: "Marketplace" });
      const began = performance.now();
      await column.getByRole("button", { name: /All Items/ }).click();
      await page.getByRole("heading", { name: "All Items" }).waitFor();
      await page.getByRole("article", { name: "Practice Pack 1", exact: true }).waitFor();
      const listedMs = performance.now() - began;
      writeFileSync(join(t.artifacts, "store", "all-items-3000.txt"), `All Items at 3,004 packs: ${listedMs.toFixed(0)} ms\n`);
      // A guard far over the second it takes; before the grid was windowed it took over ten.
      assert.ok(listedMs < 5000, `All Items took ${listedMs.toFixed(0)} ms`);
      assert.equal(
        await page.getByRole("heading", { name: "All Items" }).locator("xpath=following-sibling::span[1]").textContent(),
        "3004",
      );
      assert.ok((await page.locator("article").count()) < 200, `${await page.locator("article").count()} tiles made`);
      await shot("all-items-1440x900");
      const last = page.getByRole("article", { name: "Practice Pack 3000" });
      const scrollToEnd = async () => {
        await page.mouse.move(900, 500);
        for (let i = 0; i < 40 && !(await last.isVisible()); i++) await page.mouse.wheel(0, 50000);
        await last.waitFor();
      };
      await scrollToEnd();
      await shot("all-items-end-1440x900");
      await page.setViewportSize({ width: 960, height: 600 });
      await scrollToEnd();
      await shot("all-items-end-960x600");
      assert.deepEqual(problems, []);
      await host.stop();
    }),
  ],
  [
    "a cover answering 503 leaves the store usable with its drawn cover",
    marketTest({}, async (t, market) => {
      market.answer("images/blues.png", 503);
      const { host, page, problems, shot } = await openStore(t, market, "cover-503");
      const featured = page.getByRole("region", { name: "Featured" });
      await featured.getByRole("heading", { name: "Blues Basics" }).waitFor();
      // Asked again after its first failure: the page has taken that failure in.
      await until("the cover asked twice", () => market.asked.filter((a) => a === "v1/images/blues.png").length >= 2);
      assert.equal(await page.getByRole("alertdialog").count(), 0);
      assert.equal(await featured.locator("[data-cover]").getAttribute("data-cover"), "drawn");
      const tile = page.getByRole("region", { name: "New this month" }).getByRole("article", { name: "Blues Basics" });
      assert.equal(await tile.locator("[data-cover]").getAttribute("data-cover"), "drawn");
      await shot("start-1440x900");
      // Usable: the column and the pages answer as ever.
      await page.getByRole("complementary", { name: "Marketplace" }).getByRole("button", { name: "Rock", exact: true }).click();
      await page.getByRole("article", { name: "Rock Riffs" }).waitFor();
      assert.equal(await page.getByRole("alertdialog").count(), 0);
      assert.deepEqual(problems, []);
      await host.stop();
    }),
  ],
  [
    "a 30 MiB pack file coming at 1 MiB/s is added, its progress shown as it comes",
    marketTest({ bigFile: 30 * MiB }, async (t, market) => {
      const file = "packs/long-riffs/1/long-riff.gp";
      market.drip(file, MiB);
      const { home, host, page, problems, shot } = await openStore(t, market, "slow-file");
      const search = page.getByRole("searchbox", { name: "Search packs, styles, techniques" });
      await search.fill("long riffs");
      await page.getByRole("article", { name: "Long Riffs" }).getByRole("button", { name: "Long Riffs", exact: true }).click();
      const facts = page.getByRole("complementary", { name: "Price and facts" });
      await facts.getByRole("button", { name: "Add to Library" }).click();
      // Each half of the bar comes in by bytes: the files read for their settings, then the add.
      const meter = facts.getByRole("progressbar", { name: "Adding Long Riffs" });
      const seen = [];
      const watch = async (step) => {
        await until(
          `the ${step} step under way`,
          () => seen.some((text) => text.startsWith(`${step} `) && !text.startsWith(`${step} 0.0`)),
          120000,
        );
      };
      const sampling = (async () => {
        while (
          !(await facts
            .getByText("In Library")
            .isVisible()
            .catch(() => false))
        ) {
          const text = await meter.getAttribute("aria-valuetext", { timeout: 1000 }).catch(() => null);
          if (text && text !== seen.at(-1)) seen.push(text);
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
      })();
      await watch("Reading");
      await shot("reading-1440x900");
      await watch("Adding");
      await shot("adding-1440x900");
      await facts.getByText("In Library").waitFor({ timeout: 180000 });
      await sampling;
      assert.ok(
        seen.every((text) => text.endsWith(" of 30.0 MB")),
        seen.join(" | "),
      );
      const reading = seen.filter((text) => text.startsWith("Reading")).length;
      const adding = seen.filter((text) => text.startsWith("Adding")).length;
      assert.ok(reading > 2 && adding > 2, seen.join(" | "));
      await shot("added-1440x900");
      assert.ok(market.asked.includes(`v1/${file}?add`), market.asked.join(" "));
      const listed = await ipc(page, "library_exercises");
      assert.deepEqual(
        listed.answer.exercises.filter((e) => e.pack?.id === "long-riffs").map((e) => e.name),
        ["Long Riff"],
      );
      assert.ok(logText(home).includes("marketplace: pack long-riffs added, 1 exercises"), logText(home));
      assert.deepEqual(problems, []);
      await host.stop();
    }),
  ],
  [
    "a pack file the market changes between the store's check and the add is refused and nothing of the pack installed",
    marketTest({}, async (t, market) => {
      const gallop = "packs/rock-riffs/1/gallop.gp";
      market.onAdd(gallop, randomBytes(4096));
      const { home, host, page, problems, shot } = await openStore(t, market, "store-add-changed-file");
      const tile = page.getByRole("region", { name: "New this month" }).getByRole("article", { name: "Rock Riffs" });
      await tile.waitFor();
      await tile.getByRole("button", { name: "Add Rock Riffs" }).click();
      await tile.getByText("Couldn’t add. Try again.").waitFor({ timeout: 20000 });
      await shot("1440x900");
      assert.ok(market.asked.includes(`v1/${gallop}`), market.asked.join(" "));
      assert.ok(market.asked.includes(`v1/${gallop}?add`), market.asked.join(" "));
      const listed = await ipc(page, "library_exercises");
      assert.deepEqual(
        listed.answer.exercises.filter((e) => e.pack?.id === "rock-riffs"),
        [],
      );
      assert.deepEqual((await ipc(page, "marketplace_packs_in_library")).answer, []);
      assert.ok(
        logText(home).includes(
          "marketplace: pack rock-riffs couldn't be added: rock-riffs: the file gallop.gp changed since it was checked",
        ),
        logText(home),
      );

      // The market serving the checked bytes again: the next press adds the pack.
      market.onAdd(gallop);
      await tile.getByRole("button", { name: "Add Rock Riffs" }).click();
      await tile.getByText("In Library").waitFor({ timeout: 20000 });
      const added = await ipc(page, "library_exercises");
      assert.deepEqual(
        added.answer.exercises.filter((e) => e.pack?.id === "rock-riffs").map((e) => e.name),
        ["Gallop"],
      );
      assert.deepEqual(problems, []);
      await host.stop();
    }),
  ],
];
