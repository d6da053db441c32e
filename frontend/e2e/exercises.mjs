// The practice loop end to end: bars looped on the Tabs screen become an exercise, which plays with
// a tempo ramp (the rising tempo measured from a private null sink's monitor), is rated, and its
// practice shows on the Exercises and Today screens after a restart; the usage reaches a loopback
// analytics service.
/* global document, window -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { LogLevel, Settings, exporter, importer } from "@coderline/alphatab";
import { longestLatency, open, screenshots } from "./pages.mjs";
import { onsets, record } from "./playback.mjs";
import { ipc } from "./tests.mjs";
import { analyticsService, projectKey, testCertificates } from "./usage.mjs";

// Four bars of short stabs on every beat, at 120 bpm.
const tex = `\\title "Ramp Riff" \\tempo 120 .
\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
${Array.from({ length: 4 }, () => "5.2.16 r.16 r.8 5.2.16 r.16 r.8 5.2.16 r.16 r.8 5.2.16 r.16 r.8").join(" | ")} |`;

function writeTab(dir, title = "Ramp Riff") {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const score = importer.ScoreLoader.loadAlphaTex(tex.replace("Ramp Riff", title), settings);
  const path = join(dir, `${title}.gp`);
  writeFileSync(path, new exporter.Gp7Exporter().export(score, settings));
  return path;
}

// The host's settings for sending usage to the loopback analytics service.
const reportingTo = (service, certificates) => ({
  QUAV_TEST_ANALYTICS: service.origin,
  QUAV_TEST_ANALYTICS_KEY: projectKey,
  QUAV_TEST_CA: certificates.ca,
});

// The welcome's consent given, so that usage is reported.
async function letsRock(page) {
  await page.getByRole("button", { name: "Let’s Rock" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
}

export const exercisesTests = [
  [
    "looped bars become an exercise that ramps its tempo, is rated, and shows its practice after a restart",
    async (t) => {
      if (!t.realHost || !t.testControls) t.skip("needs quavelin --serve --test-controls and its audio engine");
      const pulse = await t.pulse("ramp rate=48000");
      const certificates = testCertificates();
      const service = await analyticsService(certificates);
      const shots = process.env.QUAV_SCREENSHOTS ?? t.artifacts;
      try {
        const home = t.newHome();
        const env = { ...pulse.env, ...reportingTo(service, certificates) };
        const first = await open(t, home, env);
        const page = first.page;
        await letsRock(page);
        await longestLatency(page);

        // the Exercises screen with no exercise yet
        await page.evaluate(() => (window.location.hash = "#/exercises"));
        await page.getByRole("heading", { name: "Your first exercise" }).waitFor();
        await screenshots(page, shots, "exercises-first");

        const file = writeTab(home);
        const tab = (await ipc(page, "library_import_tab", { path: file, title: "Ramp Riff", artist: "", folderId: null }))
          .answer;
        // two tabs played before, so that with the exercise Today shows the practice time and not the tour
        const another = (await ipc(page, "library_import_tab", { path: file, title: "Another Riff", artist: "", folderId: null }))
          .answer;
        for (const id of [tab.id, another.id]) await ipc(page, "library_mark_tab_played", { id });
        await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), tab.id);
        await page.getByRole("heading", { name: "Ramp Riff" }).waitFor();
        await page.waitForTimeout(1500);

        // drag across the first two bars: they loop, and Create Exercise offers them
        const lines = page.locator("[data-line]");
        const firstLine = await lines.nth(0).boundingBox();
        const secondLine = await lines.nth(1).boundingBox();
        const x = firstLine.x + firstLine.width / 2;
        await page.mouse.move(x, firstLine.y + firstLine.height / 2);
        await page.mouse.down();
        await page.mouse.move(x, firstLine.y + firstLine.height, { steps: 5 });
        await page.mouse.move(x, secondLine.y + secondLine.height / 2, { steps: 5 });
        await page.mouse.up();
        const loop = page.getByRole("button", { name: "Loop", exact: true });
        if ((await loop.getAttribute("aria-pressed")) !== "true") await loop.click();
        await page.getByRole("button", { name: "Create Exercise" }).click();
        const form = page.getByRole("dialog", { name: "New Exercise" });
        await form.waitFor();
        assert.equal(await form.getByLabel("Name").inputValue(), "Ramp Riff Bars 1–2");
        await screenshots(page, shots, "exercise-form");
        await form.getByRole("button", { name: "Create" }).click();
        await form.waitFor({ state: "detached" });
        const notice = page.getByRole("button", { name: "Saved as exercise “Ramp Riff Bars 1–2”. Open it" });
        await notice.waitFor();
        await screenshots(page, shots, "tabs-saved-notice");
        await notice.click();

        await page.locator('[data-screen="exercises"]').waitFor();
        await page.getByRole("heading", { name: "Ramp Riff Bars 1–2" }).first().waitFor();
        await page.getByRole("switch", { name: "Tempo ramp" }).click();
        const countIn = page.getByRole("button", { name: "Count-in", exact: true });
        if ((await countIn.getAttribute("aria-pressed")) === "true") await countIn.click();
        await page.waitForTimeout(1500);

        // the ramp: 80 bpm for the first pass of two bars, then 84, 88, … every two bars
        const take = record(pulse.env, "ramp", join(home, "ramp.raw"));
        await page.waitForTimeout(300);
        await page.keyboard.press("Space");
        await page.waitForTimeout(15500);
        const samples = await take.stop();
        const heard = onsets(samples);
        const gaps = heard.slice(1).map((at, k) => at - heard[k]);
        assert.ok(gaps.length >= 16, `onsets heard: ${heard.map((x) => Math.round(x))}`);
        // beats of 750 ms (80 bpm), then 714 (84), then 682 (88); a beat stretched or cut short by
        // an output that ran dry on a busy machine matches none and is passed over
        const steps = [750, 714, 682];
        const matched = gaps.map((gap) => steps.findIndex((ms) => Math.abs(gap - ms) <= 4)).filter((k) => k >= 0);
        const counts = steps.map((_, k) => matched.filter((m) => m === k).length);
        assert.ok(
          counts.every((n) => n >= 3) && matched.every((k, i) => i === 0 || k >= matched[i - 1]),
          `the beats: ${gaps.map(Math.round)}`,
        );
        writeFileSync(join(shots, "ramp-gaps.txt"), `${gaps.map((g) => g.toFixed(1)).join("\n")}\n`);
        await screenshots(page, shots, "exercise-playing");
        // past a minute of practice, so that Today shows it
        await page.waitForTimeout(47000);
        await page.keyboard.press("Space");
        await page.waitForTimeout(500);
        await page.keyboard.press("r");
        const rating = page.getByRole("dialog", { name: "How Did It Go?" });
        await rating.waitFor();
        await screenshots(page, shots, "exercise-rating");
        await rating.getByRole("button", { name: /^Good/ }).click();
        await rating.waitFor({ state: "detached" });
        await page.getByRole("button", { name: "1 session" }).waitFor();
        await page.keyboard.press("Enter");
        await page.waitForTimeout(500);
        const logs = (await ipc(page, "library_practice_logs", { from: 0 })).answer;
        assert.equal(logs.length, 1, JSON.stringify(logs));
        assert.equal(logs[0].kind, "exercise");
        assert.ok(logs[0].seconds >= 60, JSON.stringify(logs));
        assert.deepEqual(first.problems, []);
        await first.browser.close();
        await first.host.stop();

        const second = await open(t, home, env);
        await second.page.getByText("1min").first().waitFor();
        assert.ok(await second.page.getByText("Ramp Riff Bars 1–2").first().isVisible(), "Today shows the exercise played");
        await screenshots(second.page, shots, "today-after");
        await second.page.evaluate(() => (window.location.hash = "#/exercises"));
        // a fresh browser has no remembered open exercise: the list shows its practice, a click opens it
        await second.page
          .getByText(/min\. ago$/)
          .first()
          .waitFor();
        await second.page.getByText("Ramp Riff Bars 1–2").first().click();
        await second.page
          .getByRole("button", { name: "1 session" })
          .waitFor()
          .catch((error) => {
            throw new Error(`${error.message}; the page: ${second.problems.join("; ")}`);
          });
        await second.page.getByRole("img", { name: "Progression" }).waitFor();
        await screenshots(second.page, shots, "exercises-after");
        const posts = await service.waitFor(1, 15000);
        await second.browser.close();
        await second.host.stop();
        const batch = posts.flatMap((post) => post.body.batch);
        const used = batch.filter((e) => e.event === "used").map((e) => e.properties.control);
        for (const control of [
          "tabs.loop-exercise",
          "exercise-form.confirm",
          "notice.open",
          "metronome.ramp",
          "exercise.track",
          "rating.answer",
        ])
          assert.ok(used.includes(control), `${control} among ${used.join(" ")}`);
        const played = batch.find((e) => e.event === "played" && e.properties.what === "exercise");
        assert.ok(played, batch.map((e) => e.event).join(" "));
        assert.equal(played.properties.exercise, "tab");
        assert.equal(played.properties.ramp, true);
        const rated = batch.find((e) => e.event === "rated");
        assert.equal(rated?.properties.rating, "good");
        const ramp = batch.find((e) => e.event === "used" && e.properties.control === "metronome.ramp");
        assert.equal(ramp.properties.screen, "exercises", JSON.stringify(ramp));
        assert.equal(
          batch.find((e) => e.event === "used" && e.properties.control === "tabs.loop-exercise").properties.screen,
          "tabs",
        );
      } finally {
        await service.close();
        rmSync(certificates.dir, { recursive: true, force: true });
      }
    },
  ],
  [
    "a free metronome exercise ramps by bar, and a resumed ramp goes on at the bar it was paused in",
    async (t) => {
      if (!t.realHost) t.skip("needs quavelin --serve and its audio engine");
      const pulse = await t.pulse("ramp rate=48000");
      const home = t.newHome({ answered: true });
      const run = await open(t, home, pulse.env);
      const page = run.page;
      await longestLatency(page);
      const practice = { countIn: false, ramp: { on: true, start: 100, target: 160, increase: 20, every: 1 } };
      const fields = { name: "Free Ramp", instructions: "", targetBpm: 160, content: { type: "custom" }, practice };
      const exercise = (await ipc(page, "library_create_exercise", { fields, source: null })).answer;
      await page.evaluate((id) => (window.location.hash = `#/exercises/${id}`), exercise.id);
      await page.getByRole("heading", { name: "Free Ramp" }).waitFor();
      await page.waitForTimeout(1000);
      // bar 1 at 100 bpm (2.4 s), bar 2 at 120 (2 s); paused in bar 3, at 140
      await page.keyboard.press("Space");
      await page.waitForTimeout(5200);
      await page.keyboard.press("Space");
      await page.waitForTimeout(800);
      const take = record(pulse.env, "ramp", join(home, "resumed.raw"));
      await page.waitForTimeout(300);
      await page.keyboard.press("Space");
      await page.waitForTimeout(3500);
      const samples = await take.stop();
      await page.keyboard.press("Enter");
      await page.waitForTimeout(500);
      const heard = onsets(samples);
      const gaps = heard.slice(1).map((at, k) => at - heard[k]);
      assert.ok(gaps.length >= 4, `onsets heard: ${heard.map((x) => Math.round(x))}`);
      // resumed in bar 3 at 140 bpm (429 ms a beat), then bar 4 at 160 (375 ms)
      // (the first beat after a start may come a few milliseconds late)
      assert.ok(
        gaps.slice(1, 3).every((g) => Math.abs(g - 60000 / 140) <= 4),
        `the resumed beats: ${gaps.map(Math.round)}`,
      );
      assert.ok(
        gaps.slice(-2).every((g) => Math.abs(g - 375) <= 4),
        `the beats at the target: ${gaps.map(Math.round)}`,
      );
      const logs = (await ipc(page, "library_practice_logs", { from: 0 })).answer;
      // one log for each stretch of playing
      assert.deepEqual(
        logs.map((log) => [log.kind, log.exerciseId]),
        [
          ["exercise", exercise.id],
          ["exercise", exercise.id],
        ],
      );
      assert.ok(
        logs.every((log) => log.seconds >= 3),
        JSON.stringify(logs),
      );
      await screenshots(page, process.env.QUAV_SCREENSHOTS ?? t.artifacts, "free-metronome");
      assert.deepEqual(run.problems, []);
    },
  ],
  [
    "a tab exercise's details mix its tracks into its practice, its play reports the pack, and a copy without its file is refused",
    async (t) => {
      if (!t.realHost || !t.testControls) t.skip("needs quavelin --serve --test-controls and its audio engine");
      const certificates = testCertificates();
      const service = await analyticsService(certificates);
      try {
        const home = t.newHome();
        const env = { QUAV_AUDIO_BACKEND: "null", ...reportingTo(service, certificates) };
        const first = await open(t, home, env);
        const page = first.page;
        await letsRock(page);
        const tab = (
          await ipc(page, "library_import_tab", { path: writeTab(home), title: "Ramp Riff", artist: "", folderId: null })
        ).answer;
        const made = await ipc(page, "library_create_exercise", {
          fields: { name: "Riff Mix", instructions: "", targetBpm: 120, content: { type: "tab", track: 0, bars: null } },
          source: { tab: tab.id },
        });
        assert.ok(made.ok, JSON.stringify(made.answer));
        const id = made.answer.id;
        await page.evaluate((exercise) => (window.location.hash = `#/exercises/${exercise}`), id);
        await page.getByText("Preparing exercise…").waitFor({ state: "detached" });

        // the exercise's one track with volume, mute and sound but no solo, then its metronome
        const details = page.getByRole("complementary", { name: "Details" });
        const mixer = details.getByRole("list", { name: "Mixer" });
        await mixer.waitFor();
        assert.deepEqual(
          (await mixer.getByRole("listitem").allTextContents()).map((r) => r.replace(/M$/, "")),
          ["Guitar", "Metronome"],
        );
        assert.equal(await mixer.getByRole("button", { name: "Solo Guitar" }).count(), 0);
        await mixer.getByLabel("Volume of Guitar").focus();
        for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowLeft");
        await mixer.getByLabel("Volume of Metronome").focus();
        await page.keyboard.press("ArrowLeft");
        await mixer.getByRole("button", { name: "Sound of Guitar" }).click();
        await page.getByRole("menuitemradio", { name: "Clean" }).click();
        await screenshots(page, t.artifacts, "exercise-tracks");
        const stored = async () => (await ipc(page, "library_exercises")).answer.exercises.find((e) => e.id === id).practice;
        for (let waited = 0; (await stored()).trackSounds.length === 0 && waited < 5000; waited += 250)
          await page.waitForTimeout(250);
        const practice = await stored();
        assert.deepEqual(practice.trackVolumes, [[0, 97]]);
        assert.equal(practice.metronome.volume, 99);
        assert.deepEqual(
          practice.trackSounds.map((s) => [s.track, s.sound]),
          [[0, "clean"]],
        );

        // a stretch of play: its "played" event names the shipped pack the guitar sounds on
        await page.locator('[data-screen="exercises"]').click({ position: { x: 300, y: 300 } });
        const countIn = page.getByRole("button", { name: "Count-in", exact: true });
        if ((await countIn.getAttribute("aria-pressed")) === "true") await countIn.click();
        await page.keyboard.press("Space");
        await page.waitForTimeout(4500);
        await page.keyboard.press("Space");
        await page.getByRole("dialog", { name: "How Did It Go?" }).waitFor({ state: "detached" });

        // a copy whose tab file is gone is reported, and no copy is made
        rmSync(join(home, ".local", "share", "com.morlend.quavelin.desktop", "Exercises"), { recursive: true, force: true });
        await page.getByRole("button", { name: "Riff Mix actions" }).click();
        await page.getByRole("menuitem", { name: "Duplicate" }).click();
        const report = page.getByRole("dialog", {
          name: "“Riff Mix” could not be duplicated: its tab file was moved or deleted.",
        });
        await report.waitFor();
        await screenshots(page, t.artifacts, "exercise-copy-refused");
        await report.getByRole("button", { name: "OK" }).click();
        await report.waitFor({ state: "detached" });
        assert.equal((await ipc(page, "library_exercises")).answer.exercises.length, 1);
        assert.deepEqual(first.problems, []);
        await first.browser.close();
        await first.host.stop();

        const second = await open(t, home, env);
        const posts = await service.waitFor(1, 15000);
        await second.browser.close();
        await second.host.stop();
        const batch = posts.flatMap((post) => post.body.batch);
        const played = batch.find((e) => e.event === "played" && e.properties.what === "exercise");
        assert.ok(played, batch.map((e) => e.event).join(" "));
        assert.equal(played.properties.exercise, "tab");
        assert.equal(played.properties.sound_pack, "fluid-guitars");
        assert.equal(played.properties.retuned, false);
        const used = batch.filter((e) => e.event === "used").map((e) => e.properties.control);
        for (const control of ["mixer.sound", "exercise.duplicate"])
          assert.ok(used.includes(control), `${control} among ${used}`);
      } finally {
        await service.close();
        rmSync(certificates.dir, { recursive: true, force: true });
      }
    },
  ],
  [
    "files opened with the application become exercises, one form after another, and a refused one is reported first",
    async (t) => {
      const home = t.newHome({ answered: true });
      const first = writeTab(home);
      const second = writeTab(home, "Second Riff");
      const broken = join(home, "Broken.gp5");
      writeFileSync(broken, "not a tab");
      const host = await t.start(home, [first, broken, second]);
      const page = (await t.browser()).pages()[0];
      const problems = [];
      page.on("pageerror", (error) => problems.push(error.message));
      await page.goto(host.address);
      const question = page.getByRole("dialog", { name: "3 Guitar Pro files" });
      await question.waitFor();
      await question.getByRole("button", { name: /Open as Exercise/ }).click();
      const report = page.getByRole("dialog").filter({ hasText: "“Broken.gp5” isn’t a Guitar Pro file Quavelin can read." });
      await report.waitFor({ timeout: 60000 });
      assert.equal(
        await report.getByRole("heading").first().textContent(),
        "“Broken.gp5” isn’t a Guitar Pro file Quavelin can read.",
      );
      await report.getByRole("button", { name: "OK" }).click();
      for (const name of ["Ramp Riff", "Second Riff"]) {
        const form = page.getByRole("dialog", { name: "New Exercise" });
        await form.waitFor();
        await page.waitForFunction((title) => document.querySelector("#exercise-name")?.value === title, name);
        await form.getByRole("button", { name: "Create" }).click();
        await page.getByText(name, { exact: true }).first().waitFor();
      }
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.equal(new URL(page.url()).hash.startsWith("#/exercises/"), true, page.url());
      const list = (await ipc(page, "library_exercises")).answer;
      assert.deepEqual(list.exercises.map((e) => e.name).sort(), ["Ramp Riff", "Second Riff"]);
      assert.deepEqual(problems, []);
    },
  ],
];
