// The Chords screen end to end, heard at a private PulseAudio null sink's monitor: a chord
// strummed and its tones measured, a chord named from frets marked on the neck, a built-in
// progression played and heard at its bars, and the three views kept as screenshots; then chords
// dragged from the grid onto the Chords view's timeline, heard changing at the bar lines, saved,
// and found under My Progressions after a reload.
/* global window -- read inside the page, in the function handed to it */
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { assertChanges, halveBlocks } from "./chordsTimeline.mjs";
import { onsets, record } from "./playback.mjs";
import { screenshots } from "./pages.mjs";
import { must, openPage } from "./tests.mjs";

async function shoot(t, page, name) {
  const dir = join(t.artifacts, "chords");
  mkdirSync(dir, { recursive: true });
  await screenshots(page, dir, name);
}

const peak = (samples) => samples.reduce((m, s) => Math.max(m, Math.abs(s)), 0);

const rate = 48000;
const hzOf = (key) => 440 * 2 ** ((key - 69) / 12);

// Where a chord tone's partial peaks within 40 cents of its note, and how strong it is there: the
// Hann-windowed spectrum scanned cent by cent over one stretch of the take.
function tonePeak(samples, from, length, key) {
  const at = (hz) => {
    let re = 0;
    let im = 0;
    for (let i = 0; i < length; i++) {
      const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (length - 1));
      const phase = (2 * Math.PI * hz * i) / rate;
      re += w * samples[from + i] * Math.cos(phase);
      im += w * samples[from + i] * Math.sin(phase);
    }
    return Math.hypot(re, im);
  };
  let best = { cents: 0, level: -1 };
  for (let c = -40; c <= 40; c++) {
    const level = at(hzOf(key) * 2 ** (c / 1200));
    if (level > best.level) best = { cents: c, level };
  }
  const [a, b, d] = [-1, 0, 1].map((k) => at(hzOf(key) * 2 ** ((best.cents + k) / 1200)));
  const shift = (a - d) / (2 * (a - 2 * b + d));
  return { cents: best.cents + (Number.isFinite(shift) ? shift : 0), level: best.level };
}

export const chordsTests = [
  [
    "the Chords screen strums a chord at its pitches, names marked frets, plays a built-in progression heard at its bars, and shows its three views",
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

      // The panel's C major (x32010) strummed: each of its five tones sounds within 5 cents.
      const cMajor = [48, 52, 55, 60, 64];
      for (let attempt = 1; ; attempt++) {
        const take = record(pulse.env, "chords", join(home, `strum-${Date.now()}.raw`));
        await page.waitForTimeout(400);
        await page.getByRole("button", { name: "Strum C", exact: true }).click();
        await page.waitForTimeout(1800);
        const samples = await take.stop();
        const start = samples.findIndex((v) => Math.abs(v) > 0.01);
        const tones =
          start < 0 ? [] : cMajor.map((key) => ({ key, ...tonePeak(samples, start + Math.round(0.3 * rate), rate, key) }));
        const loudest = Math.max(0, ...tones.map((tone) => tone.level));
        const off = tones.filter((tone) => Math.abs(tone.cents) > 5 || tone.level < 0.02 * loudest);
        if (start >= 0 && off.length === 0) {
          console.log(`  C major strummed: ${tones.map((tone) => `${tone.key} ${tone.cents.toFixed(1)} cents`).join(", ")}`);
          break;
        }
        if (attempt === 3)
          assert.fail(
            `the strum's tones are off: ${tones.map((tone) => `${tone.key} ${tone.cents.toFixed(1)} cents, level ${(tone.level / loudest).toFixed(3)}`).join("; ")}`,
          );
        await page.waitForTimeout(1500);
      }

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
        // bars counted from the first strum: a six-string strum's top strings can read as an onset
        // of their own some 200 ms into it
        const bar = (60000 / 90) * 4;
        const bars = [1, 2].filter((n) => heard.some((ms) => Math.abs(ms - heard[0] - n * bar) < 60));
        if (peak(samples) > 0.05 && bars.length === 2) break;
        if (attempt === 3)
          assert.fail(
            `the progression was not heard bar by bar: peak ${peak(samples)}, onsets ${heard.map(Math.round).join(" ")}`,
          );
        await page.waitForTimeout(1500);
      }

      assert.deepEqual(problems, []);
    },
  ],
  [
    "the Chords screen's timeline takes chords dragged from the grid, plays them at the bar lines, and saves them under My Progressions",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const tempo = 120;
      const barMs = (4 * 60000) / tempo;
      const pulse = await t.pulse("chordsview rate=48000");
      const home = t.newHome({ answered: true });
      const host = await t.start(home, [], pulse.env);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const output = await must(page, "audio_output");
      const longest = Math.max(...(output.bufferChoices ?? []), output.bufferFrames ?? 0);
      if (longest > 0) await must(page, "audio_choose_latency", { bufferFrames: longest });
      await page.evaluate((bpm) => window.localStorage.setItem("quavelin.chordsScreen", JSON.stringify({ tempo: bpm })), tempo);
      await page.reload();
      await page.locator('[data-screen="today"]').waitFor();
      await page.evaluate(() => (window.location.hash = "#/chords"));
      await page.locator('[data-screen="chords"]').waitFor();
      await page.getByText("Drag chords here").waitFor();
      await page.waitForTimeout(1500); // the General-MIDI bank is in

      const grid = page.getByRole("region", { name: "Chords" });
      const search = page.getByRole("searchbox", { name: "Search chords" });
      for (const [name, bar] of [
        ["Am", 0],
        ["F", 1],
        ["C", 2],
        ["G", 3],
      ]) {
        await search.fill(name);
        const tile = grid.getByRole("button", { name, exact: true }).first();
        await tile.waitFor();
        const from = await tile.boundingBox();
        const lane = await page.getByTestId("timeline-lane").boundingBox();
        const barWidth = lane.width / 4;
        await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
        await page.mouse.down();
        await page.mouse.move(lane.x + bar * barWidth + barWidth * 0.1, lane.y + lane.height - 30, { steps: 12 });
        await page.mouse.up();
        await page.getByRole("button", { name: `${name}, bar ${bar + 1}` }).waitFor();
      }
      await search.fill("");
      await halveBlocks(page);
      // A selected block shows its chord in the panel.
      await page.getByRole("button", { name: "F, bar 2" }).click();
      await page.getByRole("button", { name: "Strum F", exact: true }).waitFor();
      await page.keyboard.press("Escape");
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await shoot(t, page, "chords-timeline");

      for (let attempt = 1; ; attempt++) {
        const take = record(pulse.env, "chordsview", join(home, `take-${Date.now()}.raw`));
        await page.waitForTimeout(400);
        await page.keyboard.press("Space");
        await page.waitForTimeout(4 * barMs + 1200);
        await page.keyboard.press("Enter");
        await page.waitForTimeout(300);
        const samples = await take.stop();
        try {
          assertChanges(samples, 5, barMs);
          break;
        } catch (error) {
          if (attempt === 5) throw error;
        }
      }

      await page.getByRole("button", { name: "Save…" }).click();
      const dialog = page.getByRole("dialog", { name: "Save Progression" });
      await dialog.getByPlaceholder("Progression name").fill("Four Chords");
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "hidden" });
      // "Show it" opens it in the Progressions view.
      await page.getByRole("button", { name: "Saved as progression “Four Chords”. Show it" }).click();
      const mine = page.getByRole("region", { name: "My Progressions" });
      await mine.getByRole("button", { name: "Play Four Chords", exact: true }).waitFor();
      await page.getByRole("complementary", { name: "Progression" }).getByRole("heading", { name: "Four Chords" }).waitFor();

      await page.reload();
      await page.locator('[data-screen="chords"]').waitFor();
      await page
        .getByRole("region", { name: "My Progressions" })
        .getByRole("button", { name: "Play Four Chords", exact: true })
        .waitFor();
      // "Open in Editor" puts it back on the Chords view's timeline, held under its name.
      await page.getByRole("complementary", { name: "Progression" }).getByRole("button", { name: "Open in Editor" }).click();
      await page.getByRole("button", { name: "Am, bar 1" }).waitFor();
      assert.equal(await page.getByTestId("timeline-name").innerText(), "Four Chords");
      assert.deepEqual(problems, []);
    },
  ],
];
