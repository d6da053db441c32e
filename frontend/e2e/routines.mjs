// Routines end to end: a routine of two short metronome exercises built in the form, run to its
// summary with a rating for each step, whose practice logs are still there after a restart; and a
// run cut short by a reload that goes on at its step, then is discarded midway with nothing logged.
/* global window -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { longestLatency, open, screenshots } from "./pages.mjs";
import { fireMenu, ipc } from "./tests.mjs";

// Two free-metronome exercises with no count-in, so that Space plays at once.
async function seedExercises(page) {
  const practice = { countIn: false, ramp: { on: false, start: 80, target: 100, increase: 4, every: 4 } };
  const made = [];
  for (const [name, targetBpm] of [
    ["Spider Walk", 100],
    ["Finger Rolls", 120],
  ]) {
    const fields = { name, instructions: "", targetBpm, content: { type: "custom" }, practice };
    made.push((await ipc(page, "library_create_exercise", { fields, source: null })).answer);
  }
  return made;
}

const shotsDir = (t) => {
  const dir = process.env.QUAV_SCREENSHOTS ?? join(t.artifacts, "routines");
  mkdirSync(dir, { recursive: true });
  return dir;
};

async function playThenNext(page, ms) {
  await page.keyboard.press("Space");
  await page.waitForTimeout(ms);
  await page.keyboard.press("n");
  const gate = page.getByRole("dialog", { name: "How Did It Go?" });
  await gate.waitFor();
  return gate;
}

export const routinesTests = [
  [
    "a routine built in the form runs to its summary, each step rated, and its practice logs outlive a restart",
    async (t) => {
      if (!t.realHost) t.skip("needs quavelin --serve and its audio engine");
      const pulse = await t.pulse("routine rate=48000");
      const shots = shotsDir(t);
      const home = t.newHome({ answered: true });
      const first = await open(t, home, pulse.env);
      const page = first.page;
      await longestLatency(page);
      const [spider, rolls] = await seedExercises(page);

      await page.evaluate(() => (window.location.hash = "#/routines"));
      await page.getByRole("heading", { name: "Your first routine" }).waitFor();
      await screenshots(page, shots, "routines-first");
      // the menu's New Routine… opens the form, as the first-use panel's button does
      if (t.testControls) await fireMenu(page, "menu-new-routine");
      else await page.getByRole("button", { name: "Create routine" }).click();
      const form = page.getByRole("dialog", { name: "New Routine" });
      await form.waitFor();
      await form.getByPlaceholder("Routine name").fill("Warm-up");
      await form.getByRole("button", { name: "Add Exercise" }).click();
      const picker = page.getByRole("dialog", { name: "Pick Exercises" });
      await picker.waitFor();
      await picker.getByRole("button", { name: "Finger Rolls", exact: true }).click();
      await picker.getByRole("button", { name: "Spider Walk", exact: true }).click();
      await screenshots(page, shots, "routine-picker");
      await picker.getByRole("button", { name: "Done" }).click();
      await picker.waitFor({ state: "detached" });
      // Spider Walk first: moved up from the keyboard
      await form.getByRole("button", { name: "Spider Walk, exercise 2 of 2" }).focus();
      await page.keyboard.press("Alt+ArrowUp");
      await form.getByRole("button", { name: "Spider Walk, exercise 1 of 2" }).waitFor();
      assert.ok(await form.getByText("2 exercises · 10 min").isVisible());
      await screenshots(page, shots, "routine-form");
      await form.getByRole("button", { name: "Create" }).click();
      await form.waitFor({ state: "detached" });

      await page.getByText("Exercise 1/2").waitFor();
      await page.getByRole("heading", { name: "Spider Walk" }).waitFor();
      await page.waitForTimeout(1000);
      await screenshots(page, shots, "routine-step");
      let gate = await playThenNext(page, 4500);
      await screenshots(page, shots, "routine-gate");
      await gate.getByRole("button", { name: /^Good/ }).click();
      await page.getByText("Exercise 2/2").waitFor();
      await page.getByRole("heading", { name: "Finger Rolls" }).waitFor();
      await page.waitForTimeout(1000);
      gate = await playThenNext(page, 4500);
      await page.keyboard.press("2");
      await page.getByRole("heading", { name: "Summary" }).waitFor();
      await screenshots(page, shots, "routine-summary");
      assert.equal(await page.getByText("Skipped").count(), 0);
      assert.ok(await page.getByRole("img", { name: "Good" }).isVisible());
      assert.ok(await page.getByRole("img", { name: "Medium" }).isVisible());

      const routines = (await ipc(page, "library_routines")).answer;
      assert.equal(routines.length, 1);
      assert.ok(routines[0].lastRunAt > 0, "the routine is marked as run");
      const logs = (await ipc(page, "library_practice_logs", { from: 0 })).answer;
      assert.deepEqual(logs.map((log) => log.exerciseId).sort(), [spider.id, rolls.id].sort(), JSON.stringify(logs));
      assert.ok(
        logs.every((log) => log.kind === "exercise" && log.seconds >= 3),
        JSON.stringify(logs),
      );
      for (const [exercise, rating] of [
        [spider, "good"],
        [rolls, "medium"],
      ]) {
        const entries = (await ipc(page, "library_exercise_progress", { id: exercise.id })).answer;
        assert.deepEqual(
          entries.map((e) => e.rating),
          [rating],
          `${exercise.name}: ${JSON.stringify(entries)}`,
        );
      }
      // Done starts the routine again at its first step
      await page.keyboard.press("Enter");
      await page.getByText("Exercise 1/2").waitFor();
      assert.deepEqual(first.problems, []);
      await first.browser.close();
      await first.host.stop();

      const second = await open(t, home, pulse.env);
      const again = (await ipc(second.page, "library_practice_logs", { from: 0 })).answer;
      assert.deepEqual(
        again.map((log) => [log.exerciseId, log.seconds]),
        logs.map((log) => [log.exerciseId, log.seconds]),
      );
      // Today offers the routine; its button opens it
      await second.page.getByRole("button", { name: "Start routine" }).click();
      await second.page.getByText("Exercise 1/2").waitFor();
      assert.match(await second.page.evaluate(() => window.location.hash), /^#\/routines\//);
      await screenshots(second.page, shots, "routine-after-restart");
      assert.deepEqual(second.problems, []);
      await second.browser.close();
      await second.host.stop();
    },
  ],
  [
    "a routine run cut short by a reload goes on at its step, and one discarded midway logs nothing",
    async (t) => {
      if (!t.realHost) t.skip("needs quavelin --serve and its audio engine");
      const pulse = await t.pulse("routine rate=48000");
      const shots = shotsDir(t);
      const home = t.newHome({ answered: true });
      const run = await open(t, home, pulse.env);
      const page = run.page;
      await longestLatency(page);
      const [spider, rolls] = await seedExercises(page);
      const steps = [spider, rolls].map((e) => ({ exerciseId: e.id, minutes: 1 }));
      const routine = (await ipc(page, "library_create_routine", { name: "Short Run", steps })).answer;
      await page.evaluate((id) => (window.location.hash = `#/routines/${id}`), routine.id);
      await page.getByText("Exercise 1/2").waitFor();
      await page.waitForTimeout(1000);

      // step 1 passed unrated, step 2 played for a moment, under the floor of a practice log
      const gate = await playThenNext(page, 1000);
      await gate.getByRole("button", { name: "Don't Track" }).click();
      await page.getByText("Exercise 2/2").waitFor();
      await page.waitForTimeout(800);
      await page.keyboard.press("Space");
      await page.waitForTimeout(1200);
      await page.keyboard.press("Space");
      await page.reload();
      await page.getByText("Exercise 2/2").waitFor();
      const block = page.getByRole("region", { name: "Routine" });
      assert.ok(await block.getByRole("img", { name: "Not tracked" }).isVisible(), "step 1 kept its answer");

      // leaving asks; Stay keeps the run
      await page.getByRole("link", { name: "Metronome" }).click();
      const discard = page.getByRole("alertdialog", { name: "Discard Routine Run?" });
      await discard.waitFor();
      await screenshots(page, shots, "routine-discard");
      await discard.getByRole("button", { name: "Stay" }).click();
      await discard.waitFor({ state: "detached" });
      assert.ok(await page.getByText("Exercise 2/2").isVisible());
      await page.getByRole("link", { name: "Metronome" }).click();
      await discard.waitFor();
      await discard.getByRole("button", { name: "Discard" }).click();
      await page.locator('[data-screen="metronome"]').waitFor({ state: "attached" });

      assert.deepEqual((await ipc(page, "library_practice_logs", { from: 0 })).answer, []);
      for (const exercise of [spider, rolls])
        assert.deepEqual((await ipc(page, "library_exercise_progress", { id: exercise.id })).answer, []);
      assert.equal((await ipc(page, "library_routines")).answer[0].lastRunAt, null);
      // back on the routine, a new run starts at its first step
      await page.evaluate((id) => (window.location.hash = `#/routines/${id}`), routine.id);
      await page.getByText("Exercise 1/2").waitFor();
      assert.deepEqual(run.problems, []);
      await run.browser.close();
      await run.host.stop();
    },
  ],
];
