// The open exercise's details and what a report names of it: a tab exercise retuned from its
// details plays at the new pitch (measured at a private null sink's monitor) and keeps its tuning
// over a restart; a scale exercise draws its pattern on the fretboard of a built-in or the user's
// own tuning; a problem report from the Exercises screen carries the exercise's tab, and one from
// the Tabs screen with no tab in the route names the tab last opened there with its mix.
/* global window -- used inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { longestLatency, open, screenshots } from "./pages.mjs";
import { record } from "./playback.mjs";
import { acceptUploads, consent, importReportSong, openRun, withServices } from "./reports.mjs";
import { cents, firstSound, hzOf, lowPitchOf } from "./scales.mjs";
import { must, writeAlphaTex } from "./tests.mjs";

const rate = 48000;
const toleranceCents = 8;

// One long A3 (the third string's second fret) a bar, on a guitar in standard tuning.
const held = `\\title "Held A" \\tempo 120 .
\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
${Array.from({ length: 4 }, () => "2.3.1").join(" | ")} |`;
const a3 = 57;

async function pressedOff(page, name) {
  const toggle = page.getByRole("button", { name, exact: true });
  if ((await toggle.getAttribute("aria-pressed")) === "true") await toggle.click();
}

// Plays the open exercise for a while and measures its note from 300 ms after the first sound, for
// 400 ms, near the key expected; a take lost to a busy machine is played again, three times in all.
async function heardKey(page, sink, expected) {
  let heard = null;
  for (let attempt = 1; attempt <= 3; attempt++) {
    const take = record(sink.env, "retune", join(sink.dir, `take-${Date.now()}.raw`));
    await page.waitForTimeout(400);
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await page.waitForTimeout(2200);
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await page.waitForTimeout(300);
    const samples = await take.stop();
    const start = firstSound(samples);
    if (start >= 0) {
      const found = lowPitchOf(samples, start + Math.round(0.3 * rate), Math.round(0.4 * rate), hzOf(expected));
      heard = { hz: found.hz, cents: cents(found.hz, expected) };
      if (Math.abs(heard.cents) <= toleranceCents) return heard;
    }
    await page.waitForTimeout(1000);
  }
  assert.fail(`expected key ${expected}, heard ${JSON.stringify(heard)}`);
}

async function openExercise(page, id, name) {
  await page.evaluate((to) => (window.location.hash = `#/exercises/${to}`), id);
  await page.locator('[data-screen="exercises"]').waitFor();
  await page.getByRole("heading", { name }).first().waitFor();
}

export const practiceDetailsTests = [
  [
    "a tab exercise retuned from its details plays at the new tuning, and keeps it after a restart",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("retune rate=48000");
      const home = t.newHome({ answered: true });
      const sink = { env: pulse.env, dir: home };
      let run = await open(t, home, pulse.env);
      let page = run.page;
      await longestLatency(page);
      const tab = await must(page, "library_import_tab", {
        path: writeAlphaTex(held, join(home, "Held A.gp")),
        title: "Held A",
        artist: "",
        folderId: null,
      });
      const fields = {
        name: "Held A",
        instructions: "",
        targetBpm: 120,
        content: { type: "tab", track: 0, bars: null },
        practice: { countIn: false },
      };
      const exercise = await must(page, "library_create_exercise", { fields, source: { tab: tab.id } });
      await openExercise(page, exercise.id, "Held A");
      await page.getByText("Preparing exercise…").waitFor({ state: "detached" });
      const details = page.getByRole("complementary", { name: "Details" });
      await details.getByText("Standard · E A D G B E").waitFor();
      await pressedOff(page, "Click");
      await page.waitForTimeout(1500); // the General-MIDI bank and the piece are in
      await heardKey(page, sink, a3);

      // Half Step Down, with the frets kept: the whole tab sounds a half step lower.
      await details.getByRole("button", { name: "Change Tuning…" }).click();
      const dialog = page.getByRole("dialog", { name: "Change Tuning" });
      await dialog.getByRole("button", { name: "Tuning", exact: true }).click();
      await page.getByRole("menuitem", { name: /^Half Step Down/ }).click();
      await dialog.getByRole("radio", { name: /Same frets/ }).click();
      await dialog.getByText("The whole tab sounds a half step lower.").waitFor();
      // at this size only: in a small window the details fold to their rail, and the dialog with them
      await page.screenshot({ path: join(t.artifacts, "exercise-change-tuning-1440x900.png") });
      await dialog.getByRole("button", { name: "Change Tuning", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await details.getByText("Original: Standard · E A D G B E").waitFor();
      await details.getByText("Sounds a half step lower").waitFor();
      await page.getByText("Preparing exercise…").waitFor({ state: "detached" });
      await screenshots(page, t.artifacts, "exercise-retuned");
      const stored = (await must(page, "library_exercises")).exercises.find((e) => e.id === exercise.id);
      assert.deepEqual(stored.retuning, { track: 0, strings: [39, 44, 49, 54, 58, 63], capo: 0, shift: -1 });
      await page.waitForTimeout(1000);
      await heardKey(page, sink, a3 - 1);

      // After a restart the exercise opens retuned and plays so.
      await run.host.stop();
      run = await open(t, home, pulse.env);
      page = run.page;
      await longestLatency(page);
      await openExercise(page, exercise.id, "Held A");
      await page.getByText("Preparing exercise…").waitFor({ state: "detached" });
      await page.getByRole("complementary", { name: "Details" }).getByText("Original: Standard · E A D G B E").waitFor();
      await pressedOff(page, "Click");
      await page.waitForTimeout(1500);
      await heardKey(page, sink, a3 - 1);

      // Original Tuning puts it back.
      await page.getByRole("button", { name: "Original Tuning" }).click();
      await page.getByRole("button", { name: "Original Tuning" }).waitFor({ state: "detached" });
      await page.getByText("Preparing exercise…").waitFor({ state: "detached" });
      const back = (await must(page, "library_exercises")).exercises.find((e) => e.id === exercise.id);
      assert.equal(back.retuning, null);
      assert.deepEqual(run.problems, []);
    },
  ],
  [
    "a scale exercise shows its pattern on the fretboard of a built-in tuning and of the user's own",
    async (t) => {
      const home = t.newHome({ answered: true });
      const { page, problems } = await open(t, home, {});
      const own = await must(page, "library_create_tuning", {
        fields: { name: "Low F Test", instrument: "guitar", strings: [41, 45, 50, 55, 59, 64], short: null, flats: false },
      });
      const scale = (name, tuning, strings) => ({
        name,
        instructions: "",
        targetBpm: 120,
        content: { type: "scale", tuning, strings, root: 9, pattern: "minorPentatonic" },
      });
      const builtIn = await must(page, "library_create_exercise", {
        fields: scale("Built-in Scale", "standardE", [40, 45, 50, 55, 59, 64]),
        source: null,
      });
      const mine = await must(page, "library_create_exercise", {
        fields: scale("Own Scale", own.id, [41, 45, 50, 55, 59, 64]),
        source: null,
      });
      for (const [exercise, tuningName] of [
        [builtIn, "Standard"],
        [mine, "Low F Test"],
      ]) {
        await openExercise(page, exercise.id, exercise.name);
        const main = page.locator('[data-screen="exercises"]');
        await main.getByText("A Minor Pentatonic").waitFor();
        await main.getByText(tuningName, { exact: true }).waitFor();
        const board = main.getByRole("img", { name: "Minor Pentatonic on the fretboard" });
        await board.waitFor();
        // the strings are named from the lowest, before the fret numbers and the dots' degrees
        const text = await board.evaluate((svg) => svg.textContent);
        assert.ok(text.startsWith(tuningName === "Standard" ? "EADGBE" : "FADGBE"), text);
        await main.getByRole("button", { name: "Preview" }).waitFor();
        await screenshots(page, t.artifacts, `exercise-scale-${tuningName === "Standard" ? "standard" : "own"}`);
      }
      assert.deepEqual(problems, []);
    },
  ],
  [
    "a report from the Exercises screen carries the exercise's tab, and from the Tabs screen the tab last opened with its mix",
    (t) =>
      withServices(t, async (service, certificates) => {
        const home = t.newHome();
        consent(home, false);
        acceptUploads(service);
        const run = await openRun(t, home, service, certificates);
        const { page } = run;
        const tab = await importReportSong(page, home);
        const fields = { name: "Report Riff", instructions: "", targetBpm: 120, content: { type: "tab", track: 0, bars: null } };
        const exercise = await must(page, "library_create_exercise", { fields, source: { tab: tab.id } });
        // the tab opened once on the Tabs screen, which then remembers it
        await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), tab.id);
        await page.getByRole("heading", { name: "Report Song" }).first().waitFor();
        await page.getByText("Preparing tab…").waitFor({ state: "detached" });
        await openExercise(page, exercise.id, "Report Riff");
        await page.getByText("Preparing exercise…").waitFor({ state: "detached" });

        await page.getByRole("button", { name: "Report a Problem" }).first().click();
        let dialog = page.getByRole("dialog", { name: "Report a Problem" });
        await dialog.getByText("Attach the open exercise's tab: Report Riff").waitFor();
        await dialog.getByLabel("What happened?").fill("The exercise stopped.");
        await dialog.getByRole("button", { name: "Send" }).click();
        await page.getByText("Report sent - thank you").waitFor();
        await dialog.waitFor({ state: "detached" });
        const [upload] = service.to("/relay/put");
        const tabBytes = readFileSync(join(home, "Report Song.gp"));
        assert.ok(upload.body.includes(tabBytes), "the exercise's tab goes up whole");
        const report = JSON.parse(service.to("/reports")[0].body.toString("utf8"));
        assert.equal(report.open.kind, "exercise");
        assert.equal(report.open.name, "Report Riff");
        assert.equal(report.open.settings.id, exercise.id);
        assert.equal(report.open.settings.currentBpm, exercise.currentBpm);
        assert.equal(report.open.settings.run, null);
        assert.equal(report.file.bytes, tabBytes.length);

        // The Tabs screen with no tab in the route shows the one last opened, and a report names it.
        await page.evaluate(() => (window.location.hash = "#/tabs"));
        await page.getByRole("heading", { name: "Report Song" }).first().waitFor();
        await page.getByText("Preparing tab…").waitFor({ state: "detached" });
        await page.waitForTimeout(800);
        await page.getByRole("button", { name: "Report a Problem" }).first().click();
        dialog = page.getByRole("dialog", { name: "Report a Problem" });
        await dialog.getByText("Attach the open tab: Report Song").waitFor();
        await dialog.getByLabel("What happened?").fill("x");
        await dialog.getByRole("button", { name: "What is sent" }).click();
        const preview = dialog.locator("[data-report-preview]");
        await preview.getByText('"kind": "tab"', { exact: false }).waitFor();
        const previewText = await preview.textContent();
        for (const key of ["practice", "mix", "choices", "trackSounds", "shownTrack"])
          assert.match(previewText, new RegExp(`"${key}": `), `the tab's ${key} is named`);
        assert.match(previewText, /"mix": \{\s*"muted": \[\]/);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        await run.host.stop();
      }),
  ],
];
