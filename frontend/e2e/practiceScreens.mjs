// The practice and theory screens as a user presses, holds and types on them: the tempo dial by
// the mouse, a held tempo arrow and the stopwatch on the metronome, a scale exercise on a tuning of
// the user's own (its view, Today's line, and its practice once deleted), names of 38 characters
// ending in an emoji, what the report dialogs say on Linux, the Scales screen's capo and tuning
// menus, and a failed delete shown on its first try.
/* global document, window -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { open, screenshots } from "./pages.mjs";
import { must, writeTabFolder } from "./tests.mjs";

const quiet = { QUAV_AUDIO_BACKEND: "null" };
const dataFolder = (home) => join(home, ".local", "share", "com.morlend.quavelin.desktop");

function shotsDir(t) {
  const dir = join(t.artifacts, "practice-screens");
  mkdirSync(dir, { recursive: true });
  return dir;
}

async function go(page, route, screen) {
  await page.evaluate((hash) => (window.location.hash = hash), `#/${route}`);
  await page.locator(`[data-screen="${screen ?? route.split("/")[0]}"]`).waitFor();
}

// A tempo arrow's steps after it was held for `ms`: one at the press, a pause, then faster and
// faster up to 40 a second.
function heldSteps(ms) {
  if (ms < 350) return 1;
  const t = (ms - 350) / 1000;
  const rising = Math.min(t, 34 / 18);
  return 1 + Math.floor(6 * rising + 9 * rising * rising + 40 * Math.max(0, t - 34 / 18));
}

// The page point at a dial angle (degrees from the right, towards the bottom) and radius, both in
// the dial's own units of a 330 × 330 box.
async function dialPoint(dial, degrees, radius = 149) {
  const box = await dial.boundingBox();
  const scale = box.width / 330;
  const r = (degrees * Math.PI) / 180;
  return { x: box.x + (165 + radius * Math.cos(r)) * scale, y: box.y + (165 + radius * Math.sin(r)) * scale };
}

const angleOf = (bpm) => 120 + ((bpm - 30) / 270) * 300;

// A real host on a fresh home whose user answered the welcome, its audio silent and paced.
async function start(t, unless) {
  if (!t.realHost) t.skip(unless);
  const home = t.newHome({ answered: true });
  return { home, ...(await open(t, home, quiet)) };
}

async function press(page, { x, y }) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
}

export const practiceScreensTests = [
  [
    "the tempo dial takes the mouse at its top, in the gap either side and along a drag; a held arrow and the stopwatch work stopped",
    async (t) => {
      const { page, problems } = await start(t, "the stand-in host has no metronome");
      await go(page, "metronome");
      const dial = page.getByRole("slider", { name: "Tempo dial" });
      const tempo = async () => Number(await dial.getAttribute("aria-valuenow"));
      assert.equal(await tempo(), 100);

      await press(page, await dialPoint(dial, 270));
      assert.equal(await tempo(), 165, "the top is the middle tempo");
      await press(page, await dialPoint(dial, 85));
      assert.equal(await tempo(), 300, "the gap right of the bottom");
      await press(page, await dialPoint(dial, 95));
      assert.equal(await tempo(), 30, "the gap left of the bottom");
      // the handle dragged from 30 along the arc to 120
      const drag = async (degrees) => {
        const from = await dialPoint(dial, degrees[0]);
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        for (const angle of degrees.slice(1)) {
          const at = await dialPoint(dial, angle);
          await page.mouse.move(at.x, at.y, { steps: 2 });
        }
        await page.mouse.up();
      };
      await drag(Array.from({ length: 19 }, (_, k) => angleOf(30 + k * 5)));
      assert.equal(await tempo(), 120);
      // from 290 clockwise across the gap and out at its far side: it stays at 300
      await press(page, await dialPoint(dial, angleOf(290)));
      assert.equal(await tempo(), 290);
      await drag([angleOf(290), angleOf(296), 420, 440, 450, 460, 470, 485]);
      assert.equal(await tempo(), 300, "a drag does not wrap across the gap");
      await press(page, await dialPoint(dial, angleOf(100)));
      assert.equal(await tempo(), 100);
      // the number in the middle still takes a double click for typing
      await page.getByRole("spinbutton", { name: "Tempo" }).dblclick();
      await page.keyboard.type("140");
      await page.keyboard.press("Enter");
      assert.equal(await tempo(), 140);
      await press(page, await dialPoint(dial, angleOf(100)));
      assert.equal(await tempo(), 100);

      // ↑ held 1.5 s on the stopped metronome: the press, the pause, then the growing rate
      await page.getByRole("heading", { name: "Metronome", level: 1 }).click();
      await page.evaluate(() => {
        window.__held = [];
        // the moments the key went down and up, as the screen counts them
        const note = (event) => event.key === "ArrowUp" && !event.repeat && window.__held.push(event.timeStamp);
        window.addEventListener("keydown", note);
        window.addEventListener("keyup", note);
      });
      await page.keyboard.down("ArrowUp");
      await page.waitForTimeout(1500);
      await page.keyboard.up("ArrowUp");
      const [down, up] = await page.evaluate(() => window.__held);
      const held = up - down;
      const reached = await tempo();
      console.log(`  ↑ held ${held.toFixed(0)} ms: 100 → ${reached} BPM`);
      assert.ok(held >= 1500, `held ${held} ms`);
      assert.ok(Math.abs(reached - (100 + heldSteps(held))) <= 1, `${reached} BPM after ${held} ms`);
      assert.ok(reached >= 119, "1.5 s of the curve is 19 steps");
      await page.keyboard.press("ArrowDown");
      assert.equal(await tempo(), reached - 1);

      // the stopwatch: 3 s played, stopped, reset
      const stopwatch = page.getByTestId("stopwatch");
      const countIn = page.getByRole("button", { name: "Count-in", exact: true });
      if ((await countIn.getAttribute("aria-pressed")) === "true") await countIn.click();
      await page.getByRole("button", { name: "Play" }).click();
      await page.getByRole("button", { name: "Stop", exact: true }).waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="stopwatch"]')?.textContent === "00:03", null, {
        timeout: 20000,
      });
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      await page.getByRole("button", { name: "Play" }).waitFor();
      assert.match(await stopwatch.innerText(), /^00:0[3-4]$/);
      const reset = page.getByRole("button", { name: "Reset stopwatch" });
      await reset.click();
      assert.equal(await stopwatch.innerText(), "00:00");
      assert.ok(await reset.isDisabled());
      await screenshots(page, shotsDir(t), "metronome-after-reset");
      assert.deepEqual(problems, []);
    },
  ],
  [
    "a scale exercise on a tuning of the user's own names it, previews, leads Today, and its practice is marked deleted with it",
    async (t) => {
      const { page, problems } = await start(t, "the stand-in host keeps no library");
      const strings = [38, 45, 50, 54, 57, 62];
      const tuning = await must(page, "library_create_tuning", {
        fields: { name: "My Open D", instrument: "guitar", strings, flats: false },
      });
      const exercise = await must(page, "library_create_exercise", {
        fields: {
          name: "Pentatonic box",
          instructions: "",
          targetBpm: 120,
          content: { type: "scale", tuning: tuning.id, strings, root: 9, pattern: "s:0-3-5-7-10" },
        },
        source: null,
      });
      // two presets played before it, so that Today has enough for its cards rather than the tour
      for (const name of ["Slow", "Fast"]) {
        const preset = await must(page, "library_save_preset", {
          name,
          settings: {
            bpm: 90,
            beats: 4,
            accents: [true, false, false, false],
            subdivision: "none",
            sound: "click",
            rampOn: false,
            ramp: { start: 80, target: 120, increase: 4, every: 4 },
            countIn: false,
          },
        });
        await must(page, "library_mark_preset_played", { id: preset.id });
      }

      await go(page, `exercises/${exercise.id}`, "exercises");
      const centre = page.locator('[data-screen="exercises"]');
      await centre.getByText("A Minor Pentatonic", { exact: true }).waitFor();
      await centre.getByText("My Open D", { exact: true }).first().waitFor();
      const details = page.getByRole("complementary", { name: "Details" });
      const detailsText = await details.innerText();
      assert.match(detailsText, /Tuning\s+My Open D/, "Details names the tuning");
      assert.ok(!detailsText.includes(tuning.id), "never the tuning's id");
      const preview = page.getByRole("button", { name: "Preview", exact: true });
      await preview.click();
      await page.getByRole("button", { name: "Stop Preview" }).waitFor();
      await screenshots(page, shotsDir(t), "scale-exercise-own-tuning");
      await page.getByRole("button", { name: "Stop Preview" }).click();

      await must(page, "library_mark_exercise_played", { id: exercise.id });
      await go(page, "today");
      await page.getByText("A Minor Pentatonic · My Open D", { exact: true }).waitFor();
      await screenshots(page, shotsDir(t), "today-scale-exercise");

      // a session of it today, then it is deleted: its row stays, marked deleted
      await must(page, "library_log_practice", {
        played: { kind: "exercise", id: exercise.id },
        startedAt: Date.now() - 600_000,
        seconds: 120,
      });
      await must(page, "library_delete_exercise", { id: exercise.id });
      await go(page, "progress");
      const session = page.getByRole("listitem").filter({ hasText: "Pentatonic box" }).last();
      await session.waitFor();
      assert.match(await session.innerText(), /deleted/);
      await screenshots(page, shotsDir(t), "progress-deleted-session");
      assert.deepEqual(problems, []);
    },
  ],
  [
    "a progression renamed to 37 letters and an emoji keeps the emoji, and a tuning's name takes 40 emoji",
    async (t) => {
      const { page, problems } = await start(t, "the stand-in host keeps no library");
      await must(page, "library_create_progression", {
        name: "Short",
        chords: [{ chord: "C:major", start: 0, length: 3840 }],
        bars: 1,
      });
      await go(page, "chords");
      await page.getByRole("button", { name: "Progressions", exact: true }).click();
      await page.getByText("Short", { exact: true }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Rename…" }).click();
      const dialog = page.getByRole("dialog", { name: "Rename Progression" });
      const field = dialog.getByRole("textbox", { name: "Name" });
      await field.press("Control+a");
      const name = `${"Progression named with letters ".padEnd(37, "x")}😀`;
      await page.keyboard.type(`${name}and more`);
      assert.equal(await field.inputValue(), name, "the field keeps 38 characters");
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await page.getByText(name, { exact: true }).first().waitFor();
      const saved = await must(page, "library_progressions");
      assert.deepEqual(
        saved.map((p) => p.name),
        [name],
      );

      await go(page, "scales");
      await page.getByRole("button", { name: "Tuning" }).click();
      await page.getByRole("menuitem", { name: "All Tunings…" }).click();
      await page.getByRole("button", { name: "New Tuning…" }).click();
      const editor = page.getByRole("dialog", { name: "New Tuning" });
      await editor.getByRole("textbox", { name: "Name" }).press("Control+a");
      await page.keyboard.type("🎸".repeat(41));
      assert.equal(await editor.getByRole("textbox", { name: "Name" }).inputValue(), "🎸".repeat(40));
      await editor.getByRole("button", { name: "Create" }).click();
      await editor.waitFor({ state: "detached" });
      const tunings = await must(page, "library_tunings");
      assert.deepEqual(
        tunings.map((t) => t.name),
        ["🎸".repeat(40)],
      );
      assert.deepEqual(problems, []);
    },
  ],
  [
    "the report dialogs name a Linux computer in Linux's words; the Scales screen's capo lists frets and its tuning button is 9 rem wide",
    async (t) => {
      const { page, problems } = await start(t, "the stand-in host names no system");
      await page.getByRole("button", { name: "Report a Problem" }).first().click();
      const report = page.getByRole("dialog", { name: "Report a Problem" });
      await report.waitFor();
      const said = await report.innerText();
      assert.match(said, /and this computer's model, Linux, displays and audio devices\./);
      assert.match(said, /Nothing else leaves this computer: not your library, not your name, not your computer's name\./);
      assert.doesNotMatch(said, /PC|Windows/);
      await screenshots(page, shotsDir(t), "report-problem-linux");
      await page.keyboard.press("Escape");
      await report.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Request a Feature" }).first().click();
      const request = page.getByRole("dialog", { name: "Request a Feature" });
      assert.match(await request.innerText(), /Nothing about you, your computer or your library\./);
      await page.keyboard.press("Escape");
      await request.waitFor({ state: "detached" });

      await go(page, "scales");
      for (const [width, height] of [
        [1440, 900],
        [960, 600],
      ]) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(300);
        const button = await page.getByRole("button", { name: "Tuning" }).boundingBox();
        assert.equal(Math.round(button.width), 144, `the tuning button at ${width}x${height}`);
      }
      await page.setViewportSize({ width: 1440, height: 900 });
      const capo = page.getByRole("combobox", { name: "Capo" });
      assert.equal((await capo.innerText()).trim(), "No Capo");
      await capo.click();
      // the list opens a moment after the click
      await page.getByRole("option").last().waitFor();
      const entries = (await page.getByRole("option").allInnerTexts()).map((text) => text.trim());
      assert.deepEqual(entries, ["No Capo", ...Array.from({ length: 12 }, (_, n) => `Fret ${n + 1}`)]);
      await page.screenshot({ path: join(shotsDir(t), "scales-capo-menu-1440x900.png") });
      await page.getByRole("option", { name: "Fret 2" }).click();
      assert.equal((await capo.innerText()).trim(), "Capo 2");
      assert.deepEqual(problems, []);
    },
  ],
  [
    "a tab whose file can't be removed shows why on the first try after the page loads",
    async (t) => {
      const { page, host, problems, home } = await start(t, "the stand-in host keeps no library");
      const files = writeTabFolder(join(home, "songs"));
      await must(page, "library_import_tab", { path: files["Second Song"], title: "Second Song", artist: "", folderId: null });
      // the tab's file becomes a folder of the same name, which the delete cannot remove as a file
      const tabs = join(dataFolder(home), "Tabs");
      const [file] = readdirSync(tabs);
      rmSync(join(tabs, file));
      mkdirSync(join(tabs, file, "inside"), { recursive: true });
      await page.reload();
      await go(page, "tabs");
      await page.getByRole("button", { name: "Second Song actions" }).click();
      await page.getByRole("menuitem", { name: "Delete…" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
      const list = page.getByRole("complementary", { name: "Tabs" });
      await list.getByText(/Is a directory/).waitFor({ timeout: 10000 });
      // it stays while nothing else changes
      await page.waitForTimeout(1000);
      assert.ok(await list.getByText(/Is a directory/).isVisible());
      await screenshots(page, shotsDir(t), "tabs-delete-failed");
      await host.stop();
      assert.deepEqual(problems, []);
    },
  ],
];
