// The library screens in a real browser against the host, on a profile seeded through the real
// commands: exercises in folders, routines, progress entries and a year of practice logs; tabs
// dropped on the window, by path or as a browser's files; and the frames of a 10,000-row list while
// it scrolls.
/* global window, DataTransfer, DragEvent, requestAnimationFrame -- used inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ipc, must, writeTabFolder } from "./tests.mjs";

const day = 86_400_000;

async function seed(page) {
  const warmups = await must(page, "library_create_folder", { collection: "exercises", name: "Warm-ups" });
  const names = ["Alternate picking", "Legato run", "Sweep arpeggio", "Chord change drill", "Spider walk"];
  const ids = [];
  for (const [index, name] of names.entries()) {
    const exercise = await must(page, "library_create_exercise", {
      fields: { name, instructions: "", targetBpm: 120, content: { type: "custom" }, folderId: index < 2 ? warmups.id : null },
      source: null,
    });
    ids.push(exercise.id);
  }
  await must(page, "library_create_routine", {
    name: "Daily warm-up",
    steps: [
      { exerciseId: ids[0], minutes: 5 },
      { exerciseId: ids[1], minutes: 10 },
    ],
  });
  const now = Date.now();
  for (let back = 360; back >= 0; back -= 3) {
    const startedAt = now - back * day - 3_600_000;
    const which = back % 5;
    await must(page, "library_log_practice", {
      played: { kind: "exercise", id: ids[which] },
      startedAt,
      seconds: 600 + (back % 7) * 300,
    });
    if (back % 9 === 0)
      await must(page, "library_log_practice", {
        played: { kind: "metronome", name: "Metronome" },
        startedAt: startedAt + 1_200_000,
        seconds: 900,
      });
  }
  for (const [index, bpm] of [96, 100, 104].entries())
    await must(page, "library_add_progress_entry", { id: ids[0], bpm, rating: "good", seconds: 60 + index });
  await must(page, "library_mark_exercise_played", { id: ids[0] });
  await must(page, "library_mark_exercise_played", { id: ids[2] });
  await must(page, "library_mark_routine_run", { id: (await must(page, "library_routines"))[0].id });
  return ids;
}

async function openHost(context, home) {
  const host = await context.start(home);
  const browser = await context.browser();
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(host.address);
  await page.waitForSelector("[data-screen]");
  return { host, page };
}

async function shots(page, artifacts, name) {
  for (const [width, height] of [
    [960, 600],
    [1920, 1080],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(artifacts, `library-${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

export const libraryTests = [
  [
    "the library screens show the seeded library, and the list's changes survive a reload",
    async (context) => {
      const { host, page } = await openHost(context, context.newHome({ answered: true }));
      const ids = await seed(page);

      await page.goto(`${host.origin}/#today`);
      await page.reload();
      await page.getByText("PICK UP WHERE YOU LEFT OFF").waitFor();
      await page.getByText("Almost there").waitFor();
      await shots(page, context.artifacts, "today");
      // the hero is the exercise played last, and its button opens it on its screen
      await page.getByRole("button", { name: /^Practice at \d+ BPM$/ }).click();
      await page.waitForURL(/#\/exercises\/[0-9a-f-]+$/);
      assert.equal(new URL(page.url()).hash, `#/exercises/${ids[2]}`);

      await page.goto(`${host.origin}/#progress`);
      await page.getByText("PRACTISED", { exact: true }).waitFor();
      await page.getByRole("radio", { name: "Year" }).click();
      await page.getByText("THE LAST 12 MONTHS").waitFor();
      await page.getByText("GETTING FASTER").waitFor();
      await shots(page, context.artifacts, "progress");
      const calendar = page.getByRole("grid", { name: "Practice calendar" });
      await calendar.focus();
      // The month pick becomes its last day, today, then a week back.
      await page.keyboard.press("ArrowUp");
      await page.getByText("TODAY", { exact: true }).waitFor();
      await page.keyboard.press("ArrowLeft");
      await page.getByText("DAY", { exact: true }).waitFor();
      const picked = await page.locator('[role="gridcell"][aria-selected="true"]').getAttribute("title");
      assert.ok(picked, "a day is picked by the keys");

      await page.goto(`${host.origin}/#exercises`);
      await page.getByRole("searchbox", { name: "Search exercises" }).fill("sa");
      const rows = () => page.locator('[role="listitem"] button span:first-child').allTextContents();
      await page.waitForTimeout(200);
      assert.deepEqual((await rows()).slice(0, 1), ["Sweep arpeggio"]);
      await page
        .getByRole("button", { name: "Clear search" })
        .click()
        .catch(() => page.getByRole("searchbox").fill(""));
      await page.getByRole("button", { name: /^Sort:/ }).click();
      await page.getByRole("menuitemradio", { name: "Name A–Z" }).click();
      // a radio item leaves its menu open, and an open menu takes the page's clicks
      await page.keyboard.press("Escape");
      await page.waitForTimeout(200);
      assert.equal((await rows())[0], "Alternate picking");
      await page.getByRole("button", { name: "Spider walk actions" }).click();
      await page.getByRole("menuitem", { name: "Move to Folder" }).click();
      await page.getByRole("menuitem", { name: "Warm-ups" }).click();
      // the item's menu may stay open behind the submenu: close it before opening the next one
      await page.keyboard.press("Escape");
      await page
        .getByRole("menu")
        .first()
        .waitFor({ state: "detached", timeout: 2000 })
        .catch(() => undefined);
      await page.getByRole("button", { name: "Chord change drill actions" }).click();
      await page.getByRole("menuitem", { name: "Delete…" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
      await page.waitForTimeout(500);
      await shots(page, context.artifacts, "exercises");
      await page.reload();
      await page.getByRole("tab", { name: "Folders" }).click();
      const folder = page.getByRole("group", { name: "Warm-ups" });
      await folder.getByText("Spider walk").waitFor();
      await page.getByRole("tab", { name: "All" }).click();
      assert.ok(!(await rows()).includes("Chord change drill"), "the deleted exercise stays gone");
      assert.equal((await rows())[0], "Alternate picking", "the sort survives the reload");

      await page.goto(`${host.origin}/#routines`);
      await page.getByText("Daily warm-up").first().waitFor();
      await shots(page, context.artifacts, "routines");
      await host.stop();
    },
  ],
  [
    "dropping a folder and a text file on the Tabs screen shows the overlay and imports the folder's tabs",
    async (context) => {
      const home = context.newHome({ answered: true });
      const folder = join(home, "Music", "Dropped Set");
      writeTabFolder(folder);
      const notes = join(home, "Music", "notes.txt");
      writeFileSync(notes, "not music");
      const { host, page } = await openHost(context, home);
      await page.goto(`${host.origin}/#tabs`);
      const drag = (type, paths) =>
        page.evaluate(
          ([kind, list]) => {
            const data = new DataTransfer();
            data.setData("text/uri-list", list.map((path) => `file://${encodeURI(path)}`).join("\r\n"));
            return window.dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: data }));
          },
          [type, paths],
        );
      const overlay = page.getByRole("status", { name: "Drop to import tabs" });
      // a text file alone lights it too: its drop is refused by name, not passed by
      await drag("dragenter", [notes]);
      await overlay.waitFor({ timeout: 5000 });
      await drag("dragleave", []);
      await overlay.waitFor({ state: "detached" });
      await drag("dragenter", [folder, notes]);
      await overlay.waitFor({ timeout: 5000 });
      assert.match(await overlay.textContent(), /Guitar Pro 3 to 8: \.gp3, \.gp4, \.gp5, \.gpx and \.gp/);
      await page.screenshot({ path: join(context.artifacts, "library-tab-drop-overlay.png") });
      assert.equal(await drag("dragover", [folder, notes]), false, "the page takes the drop");
      await drag("drop", [folder, notes]);
      await overlay.waitFor({ state: "detached" });
      const report = page.getByRole("dialog", { name: "2 files weren’t imported." });
      await report.waitFor({ timeout: 20000 });
      assert.deepEqual(await report.getByRole("listitem").allTextContents(), [
        "“1 Broken.gp” isn’t a Guitar Pro file Quavelin can read.",
        "“notes.txt” isn’t a Guitar Pro file Quavelin can read.",
      ]);
      await report.getByRole("button", { name: "OK" }).click();
      const { answer } = await ipc(page, "library_tabs");
      assert.deepEqual(
        answer.folders.map((f) => f.name),
        ["Dropped Set"],
      );
      assert.deepEqual(answer.tabs.map((tab) => tab.title).sort(), ["Second Song", "Tenth Song"]);
      await host.stop();
    },
  ],
  [
    "a Guitar Pro file chosen in the browser's file chooser, and one dropped from the desktop, import into the Tabs list",
    async (context) => {
      if (!context.realHost) context.skip("the stand-in host keeps no handed-over files");
      const home = context.newHome({ answered: true });
      const files = writeTabFolder(join(home, "Music", "Set"));
      const { host, page } = await openHost(context, home);
      await page.goto(`${host.origin}/#tabs`);
      const list = page.getByRole("complementary", { name: "Tabs" });

      // "Import tabs…" asks the host for its dialog, which the page shows as the file chooser
      const chooser = page.waitForEvent("filechooser", { timeout: 10000 });
      await page.getByRole("button", { name: "Import tabs…" }).first().click();
      const shown = await chooser;
      assert.equal(shown.isMultiple(), true);
      assert.equal(await shown.element().getAttribute("accept"), ".gp3,.gp4,.gp5,.gpx,.gp");
      await shown.setFiles(files["Second Song"]);
      await list.getByText("Second Song", { exact: true }).waitFor({ timeout: 20000 });

      // a desktop file in a browser's drag has no path: the overlay shows, and the drop imports it
      const overlay = page.getByRole("status", { name: "Drop to import tabs" });
      const drag = (type) =>
        page.evaluate(
          ([kind, bytes]) => {
            const data = new DataTransfer();
            data.items.add(new File([new Uint8Array(bytes)], "10 Tenth.gp"));
            window.dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: data }));
          },
          [type, Array.from(readFileSync(files["Tenth Song"]))],
        );
      await drag("dragenter");
      await overlay.waitFor({ timeout: 5000 });
      await drag("drop");
      await overlay.waitFor({ state: "detached" });
      await list.getByText("Tenth Song", { exact: true }).waitFor({ timeout: 20000 });
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(context.artifacts, "library-tabs-handed-over.png") });

      const { answer } = await ipc(page, "library_tabs");
      assert.deepEqual(answer.tabs.map((tab) => [tab.title, tab.fileName]).sort(), [
        ["Second Song", "2 Second.gp"],
        ["Tenth Song", "10 Tenth.gp"],
      ]);
      await host.stop();
    },
  ],
  [
    "a list of 10,000 exercises scrolls in Chromium (frames dropped while scrolling printed)",
    async (context) => {
      const { host, page } = await openHost(context, context.newHome({ answered: true }));
      const count = 10_000;
      const seeded = Date.now();
      // Seeded through the real command with the page away, so it doesn't refetch the growing
      // list on each "library-changed"; a few requests at a time.
      await page.goto("about:blank");
      const create = (n) =>
        page.request.post(`${host.origin}/ipc/library_create_exercise`, {
          headers: { Origin: host.origin },
          data: {
            fields: {
              name: `Exercise ${String(n).padStart(5, "0")}`,
              instructions: "",
              targetBpm: 120,
              content: { type: "custom" },
              folderId: null,
            },
            source: null,
          },
        });
      let made = 0;
      for (let n = 0; n < count; n += 16) {
        const answers = await Promise.all(Array.from({ length: Math.min(16, count - n) }, (_, k) => create(n + k)));
        made += answers.filter((answer) => answer.ok()).length;
      }
      assert.equal(made, count);
      const seedSeconds = (Date.now() - seeded) / 1000;
      await page.setViewportSize({ width: 1440, height: 900 });
      // a fresh load opens Today; the list is one route change away
      await page.goto(host.address);
      await page.waitForSelector("[data-screen]");
      await page.evaluate(() => (window.location.hash = "#/exercises"));
      const list = page.getByRole("list", { name: "Exercises" });
      await list.waitFor({ timeout: 20000 });
      await page.waitForTimeout(500);
      // The same page idle for two seconds, then scrolled for four: the idle frames are the
      // browser's own pace on this machine, the floor the scrolling is read against.
      const figures = await list.evaluate(
        (element) =>
          new Promise((done) => {
            const summary = (deltas) => {
              const sorted = [...deltas].sort((a, b) => a - b);
              // a frame is dropped for each 60 Hz period a gap spans beyond its first
              const dropped = deltas.reduce((sum, d) => sum + Math.max(0, Math.round(d / (1000 / 60)) - 1), 0);
              return {
                frames: deltas.length,
                median: sorted[Math.floor(sorted.length / 2)],
                worst: sorted[sorted.length - 1],
                dropped,
              };
            };
            const idle = [];
            const scrolled = [];
            let last = null;
            const distance = element.scrollHeight - element.clientHeight;
            const started = performance.now();
            const step = (now) => {
              const t = (now - started) / 1000;
              if (last !== null) (t <= 2 ? idle : scrolled).push(now - last);
              last = now;
              // about 4,000 px a second, down and back
              const s = t - 2;
              if (s > 0) element.scrollTop = Math.min(distance, (s < 2 ? s : 4 - s) * 4000);
              if (t < 6) requestAnimationFrame(step);
              else
                done({
                  idle: summary(idle),
                  scrolling: summary(scrolled),
                  rows: element.querySelectorAll('[role="listitem"]').length,
                });
            };
            requestAnimationFrame(step);
          }),
      );
      const line = (f) =>
        `${f.frames} frames, median ${f.median.toFixed(1)} ms, worst ${f.worst.toFixed(1)} ms, ${f.dropped} dropped at 60 Hz`;
      console.log(`    ${count} exercises, scrolling: ${line(figures.scrolling)}`);
      console.log(`    the same page idle (floor): ${line(figures.idle)}`);
      console.log(`    ${figures.rows} rows in the page; seeded in ${seedSeconds.toFixed(1)} s`);
      writeFileSync(join(context.artifacts, "library-scroll-frames.json"), `${JSON.stringify({ count, ...figures }, null, 2)}\n`);
      assert.ok(figures.rows < 200, "only the rows in view are in the page");
      await host.stop();
    },
  ],
];
