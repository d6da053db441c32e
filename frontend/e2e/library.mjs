// The library screens in a real browser against the host, on a profile seeded through the real
// commands: exercises in folders, routines, progress entries and a year of practice logs.
import assert from "node:assert/strict";
import { join } from "node:path";
import { ipc } from "./tests.mjs";

async function must(page, command, args) {
  const { ok, answer } = await ipc(page, command, args);
  assert.ok(ok, `${command}: ${JSON.stringify(answer)}`);
  return answer;
}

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
      const host = await context.start(context.newHome({ answered: true }));
      const browser = await context.browser();
      const page = browser.pages()[0] ?? (await browser.newPage());
      await page.goto(host.address);
      await page.waitForSelector("[data-screen]");
      await seed(page);

      await page.goto(`${host.origin}/#today`);
      await page.reload();
      await page.getByText("PICK UP WHERE YOU LEFT OFF").waitFor();
      await page.getByText("Almost there").waitFor();
      await shots(page, context.artifacts, "today");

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
      await host.stop();
    },
  ],
];
