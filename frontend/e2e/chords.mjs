// The Chords screen end to end: a chord named from frets marked on the neck, a built-in
// progression played and heard at a private PulseAudio null sink's monitor, and the three views
// kept as screenshots.
/* global window -- read inside the page, in the function handed to it */
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { onsets, record } from "./playback.mjs";
import { ipc, openPage } from "./tests.mjs";

async function must(page, command, args) {
  const { ok, answer } = await ipc(page, command, args);
  assert.ok(ok, `${command}: ${JSON.stringify(answer)}`);
  return answer;
}

async function shoot(t, page, name) {
  const dir = join(t.artifacts, "chords");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}-1440x900.png`) });
  await page.setViewportSize({ width: 960, height: 600 });
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(dir, `${name}-960x600.png`) });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForTimeout(300);
}

const peak = (samples) => samples.reduce((m, s) => Math.max(m, Math.abs(s)), 0);

export const chordsTests = [
  [
    "the Chords screen names marked frets, plays a built-in progression heard at its bars, and shows its three views",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("chords rate=48000");
      const home = t.newHome({ answered: true });
      const host = await t.start(home, [], pulse.env);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const output = await must(page, "audio_output");
      const longest = Math.max(...(output.bufferChoices ?? []), output.bufferFrames ?? 0);
      if (longest > 0) await must(page, "audio_choose_latency", { bufferFrames: longest });

      // Today's tour card opens the screen.
      await page.locator('[data-usage="today.start"][data-usage-option="chords"]').click();
      await page.locator('[data-screen="chords"]').waitFor();
      assert.equal(await page.evaluate(() => window.location.hash), "#/chords");
      await page.getByRole("group", { name: "View" }).waitFor();
      await page.waitForTimeout(1500); // the General-MIDI bank is in
      await shoot(t, page, "chords");

      // Identify: x32010 marked string by string, from the lowest; the open low E is cycled to muted.
      await page.getByRole("group", { name: "View" }).getByRole("button", { name: "Identify" }).click();
      await page.getByRole("img", { name: "The fretboard to mark" }).waitFor();
      await page.getByText("Click the frets you hold. Quavelin names the chord.").waitFor();
      for (const place of ["0:0", "0:0", "1:3", "2:2", "3:0", "4:1", "5:0"]) await page.locator(`[data-fret="${place}"]`).click();
      const results = page.getByRole("region", { name: "Results" });
      const first = results.getByRole("button").first();
      await first.waitFor();
      assert.equal(await first.locator("span").first().locator("span").first().textContent(), "C", "x32010 is named C first");
      assert.equal(await first.getAttribute("aria-current"), "true");
      assert.equal(await page.getByLabel("Marked notes").textContent(), "C E G");
      await shoot(t, page, "identify");
      // Backspace clears every string from the keyboard.
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Backspace");
      await page.getByText("Click the frets you hold. Quavelin names the chord.").waitFor();

      // Progressions: Pop Axis at 90 BPM strums once a bar, 2667 ms apart: three strums, two gaps.
      await page.getByRole("group", { name: "View" }).getByRole("button", { name: "Progressions" }).click();
      const play = page.getByRole("button", { name: "Play Pop Axis", exact: true });
      await play.waitFor();
      await page.getByRole("button", { name: "Bar 1: G" }).waitFor();
      let heard = [];
      for (let attempt = 1; ; attempt++) {
        const take = record(pulse.env, "chords", join(home, `take-${Date.now()}.raw`));
        await page.waitForTimeout(400);
        await page.getByRole("button", { name: "Play Pop Axis", exact: true }).click();
        await page.getByRole("button", { name: "Stop Pop Axis", exact: true }).waitFor();
        await page.waitForTimeout(6200);
        if (attempt === 1) await shoot(t, page, "progressions");
        await page.keyboard.press("Enter"); // stop
        await page.getByRole("button", { name: "Play Pop Axis", exact: true }).waitFor();
        const samples = await take.stop();
        heard = onsets(samples);
        const gaps = heard.slice(1).map((ms, i) => ms - heard[i]);
        const bars = gaps.filter((g) => Math.abs(g - (60000 / 90) * 4) < 60);
        if (peak(samples) > 0.05 && bars.length >= 2) break;
        if (attempt === 3)
          assert.fail(
            `the progression was not heard bar by bar: peak ${peak(samples)}, onsets ${heard.map(Math.round).join(" ")}`,
          );
        await page.waitForTimeout(1500);
      }

      assert.deepEqual(problems, []);
    },
  ],
];
