// The metronome screen end to end: its clicks recorded from a private PulseAudio null sink and
// timed to the sample, a preset kept across a restart, and its controls' usage events received
// by the test's analytics service.
/* global window -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { onsets, record } from "./playback.mjs";
import { ipc, openPage } from "./tests.mjs";
import { logText, windowEvent, withService } from "./usage.mjs";

const rate = 48000;

// Each click from the first sample that leaves the silence before it, with its peak, its RMS and
// its pitch (from the sign changes) over its first 20 ms.
function clicks(samples) {
  return onsets(samples).map((ms) => {
    let at = Math.max(0, Math.round((ms - 3) * (rate / 1000)));
    while (at < samples.length && Math.abs(samples[at]) < 0.01) at++;
    const end = Math.min(samples.length, at + rate / 50);
    let peak = 0;
    let squares = 0;
    let crossings = 0;
    for (let i = at; i < end; i++) {
      peak = Math.max(peak, Math.abs(samples[i]));
      squares += samples[i] * samples[i];
      if (i > at && samples[i - 1] < 0 !== samples[i] < 0) crossings++;
    }
    return {
      ms: (at * 1000) / rate,
      peak,
      rms: Math.sqrt(squares / Math.max(1, end - at)),
      hz: crossings / 2 / ((end - at) / rate),
    };
  });
}

const dB = (value) => 20 * Math.log10(value);

async function openMetronome(t, host) {
  const { page, problems } = await openPage(await t.browser(), host.address);
  await page.locator('[data-screen="today"]').waitFor();
  await page.evaluate(() => (window.location.hash = "#/metronome"));
  await page.locator('[data-screen="metronome"]').waitFor();
  return { page, problems };
}

async function countIn(page, on) {
  const toggle = page.getByRole("button", { name: "Count-in", exact: true });
  if ((await toggle.getAttribute("aria-pressed")) !== String(on)) await toggle.click();
}

async function screenshots(t, page, name) {
  const dir = join(t.artifacts, "metronome");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}-1440x900.png`) });
  await page.setViewportSize({ width: 960, height: 600 });
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(dir, `${name}-960x600.png`) });
  await page.setViewportSize({ width: 1440, height: 900 });
}

export const metronomeTests = [
  [
    "the metronome at 100 BPM clicks every 600 ms, its accented first beat on the higher and louder click",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("clicks rate=48000");
      const home = t.newHome({ answered: true });
      const host = await t.start(home, [], pulse.env);
      const { page, problems } = await openMetronome(t, host);
      // The longest buffer the device offers: an unoptimised build must not run short of sound.
      const output = (await ipc(page, "audio_output")).answer;
      const longest = Math.max(...(output.bufferChoices ?? []), output.bufferFrames ?? 0);
      if (longest > 0) assert.ok((await ipc(page, "audio_choose_latency", { bufferFrames: longest })).ok);
      await countIn(page, false);
      assert.equal(await page.getByRole("slider", { name: "Tempo dial" }).getAttribute("aria-valuenow"), "100");
      assert.deepEqual(
        await page.locator("[data-beat]").evaluateAll((beats) => beats.map((b) => b.getAttribute("aria-pressed"))),
        ["true", "false", "false", "false"],
      );
      // A machine too busy to feed the output can leave a gap in one take; up to three are made.
      for (let attempt = 1; ; attempt++) {
        const take = record(pulse.env, "clicks", join(home, `take-${attempt}.raw`));
        await page.waitForTimeout(300);
        await page.keyboard.press("Space");
        await page.getByRole("button", { name: "Stop", exact: true }).waitFor();
        await page.waitForTimeout(5200);
        await page.keyboard.press("Space");
        await page.waitForTimeout(300);
        const heard = clicks(await take.stop());
        try {
          assert.ok(heard.length >= 8, `${heard.length} clicks heard`);
          const gaps = heard.slice(1).map((click, i) => click.ms - heard[i].ms);
          const worst = Math.max(...gaps.map((gap) => Math.abs(gap - 600)));
          assert.ok(worst <= 2, `clicks apart by ${gaps.map((gap) => gap.toFixed(2)).join(", ")} ms`);
          // The accented click is the engine's higher one, and louder: its quietest take stands
          // at least 3 dB over the loudest plain click, in peak and in RMS.
          const accented = heard.filter((_, i) => i % 4 === 0);
          const plain = heard.filter((_, i) => i % 4 !== 0);
          const pitches = `accented ${accented.map((c) => Math.round(c.hz))} Hz, others ${plain.map((c) => Math.round(c.hz))} Hz`;
          assert.ok(
            accented.every((c) => Math.abs(c.hz - 2400) < 200),
            pitches,
          );
          assert.ok(
            plain.every((c) => Math.abs(c.hz - 1600) < 200),
            pitches,
          );
          const level = (list, key) => list.map((c) => dB(c[key]).toFixed(1)).join(" ");
          const over = (key) => dB(Math.min(...accented.map((c) => c[key])) / Math.max(...plain.map((c) => c[key])));
          const levels =
            `accented peaks ${level(accented, "peak")} dBFS, RMS ${level(accented, "rms")} dBFS; ` +
            `others peaks ${level(plain, "peak")} dBFS, RMS ${level(plain, "rms")} dBFS; ` +
            `accent over the others by at least ${over("peak").toFixed(1)} dB peak, ${over("rms").toFixed(1)} dB RMS`;
          assert.ok(over("peak") >= 3 && over("rms") >= 3, levels);
          console.log(`  clicks within ${worst.toFixed(2)} ms of 600 ms apart; ${pitches}; ${levels}`);
          break;
        } catch (error) {
          if (attempt === 3) throw error;
        }
      }
      // the stopwatch kept the time played, about five seconds a take
      assert.match(await page.getByTestId("stopwatch").innerText(), /^00:(0[5-9]|1\d)$/);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "a preset saved on the metronome screen is listed and opens after a restart",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host keeps no library");
      const home = t.newHome({ answered: true });
      let host = await t.start(home, [], { QUAV_AUDIO_BACKEND: "null" });
      let { page } = await openMetronome(t, host);
      // a click on the screen's heading, which takes no key and sets no tempo (the dial would)
      await page.getByRole("heading", { name: "Metronome", level: 1 }).click();
      for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowUp");
      await page.getByRole("button", { name: "Beat 3" }).click();
      await page.getByRole("button", { name: "Save preset" }).click();
      const dialog = page.getByRole("dialog", { name: "Save preset" });
      await dialog.getByRole("textbox", { name: "Name" }).fill("Steady at 103, the third beat accented as well");
      await dialog.getByRole("button", { name: "Save as new" }).click();
      await dialog.waitFor({ state: "detached" });
      const saved = "Steady at 103, the third beat accented"; // the field keeps 38 characters
      await page.getByText(saved, { exact: true }).waitFor();
      await screenshots(t, page, "metronome-preset");
      await page.context().close();
      await host.stop();

      host = await t.start(home, [], { QUAV_AUDIO_BACKEND: "null" });
      ({ page } = await openMetronome(t, host));
      const row = page.getByText(saved, { exact: true });
      await row.waitFor();
      assert.ok(await page.getByText("103 BPM · 4 beats · Click").isVisible());
      assert.equal(await page.getByRole("slider", { name: "Tempo dial" }).getAttribute("aria-valuenow"), "100");
      await row.click();
      assert.equal(await page.getByRole("slider", { name: "Tempo dial" }).getAttribute("aria-valuenow"), "103");
      assert.deepEqual(
        await page.locator("[data-beat]").evaluateAll((beats) => beats.map((b) => b.getAttribute("aria-pressed"))),
        ["true", "false", "true", "false"],
      );
      await page.getByRole("button", { name: "Save preset" }).click();
      assert.ok(await page.getByRole("dialog").getByRole("button", { name: "Update" }).isVisible());
      await page.keyboard.press("Escape");
      // the ramp's settings take the dial's place while it is on
      await page.getByRole("switch").click();
      await page.getByRole("heading", { name: "Tempo ramp settings" }).waitFor();
      await screenshots(t, page, "metronome-ramp");
      // running, the ramp shows its progress from its start tempo
      await page.getByRole("button", { name: "Play" }).click();
      await page.getByText("80 → 120").waitFor();
      await page.waitForTimeout(1000);
      await screenshots(t, page, "metronome-ramp-running");
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      await page.getByRole("switch").click();
      await page.getByText("Metal · Blast Beat").click();
      await screenshots(t, page, "metronome-drum-beat");
    },
  ],
  [
    "the metronome screen's controls and its practice reach the analytics service as the catalogue allows",
    (t) =>
      withService(t, async (service, certificates) => {
        const home = t.newHome();
        const env = {
          QUAV_TEST_ANALYTICS: service.origin,
          QUAV_TEST_ANALYTICS_KEY: "phc_e2e_project_key",
          QUAV_TEST_CA: certificates.ca,
          QUAV_AUDIO_BACKEND: "null",
        };
        let host = await t.start(home, [], env);
        const browser = await t.browser();
        const page = browser.pages()[0] ?? (await browser.newPage());
        await page.goto(host.address);
        await page.getByRole("button", { name: "Let’s Rock" }).click();
        await page.getByRole("dialog").waitFor({ state: "detached" });
        await windowEvent(page, { kind: "focused", focused: true }); // screen time counts while focused
        await page.locator('[data-usage="sidebar.go"][data-usage-option="metronome"]').first().click();
        await page.locator('[data-screen="metronome"]').waitFor();
        await page.getByRole("button", { name: "Count-in", exact: true }).click();
        await page.getByRole("button", { name: "Beat 2" }).click();
        await page.getByText("Reggae · One Drop Swing").click();
        await page.getByText("Click", { exact: true }).click();
        await page.getByRole("button", { name: "Play" }).click();
        await page.waitForTimeout(3600);
        await page.keyboard.press("Space");
        await page.getByRole("button", { name: "Play" }).waitFor();
        await page.getByRole("button", { name: "Reset stopwatch" }).click();
        await page.getByRole("button", { name: "Save preset" }).click();
        await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
        await page.waitForTimeout(500);
        await browser.close();
        await host.stop();

        host = await t.start(home, [], env);
        await service.waitFor(1, 15000);
        await host.stop();
        const batch = service.posts.flatMap((post) => post.body.batch);
        const used = batch
          .filter((event) => event.event === "used" && event.properties.screen === "metronome")
          .map((event) => [event.properties.control, event.properties.by, event.properties.option ?? null]);
        assert.deepEqual(used, [
          ["transport.count-in", "button", "off"],
          ["metronome.accent", "button", "on"],
          ["metronome.sound", "button", "reggae-one-drop-swing"],
          ["metronome.sound", "button", "click"],
          ["transport.play", "button", null],
          ["transport.stop", "shortcut", null],
          ["metronome.stopwatch.reset", "button", null],
          ["metronome.preset.save", "button", null],
          ["metronome.preset.save.confirm", "button", "no"],
        ]);
        const played = batch.find((event) => event.event === "played")?.properties;
        assert.ok(played, `no played event in ${batch.map((event) => event.event).join(" ")}`);
        assert.equal(played.what, "metronome");
        assert.equal(played.bpm, 100);
        assert.equal(played.count_in, false);
        assert.equal(played.ramp, false);
        assert.ok(played.seconds >= 3, `played ${played.seconds} s`);
        assert.ok(batch.some((event) => event.event === "screen" && event.properties.screen === "metronome"));
        assert.doesNotMatch(logText(home), /a usage event was refused/);
      }),
  ],
];
