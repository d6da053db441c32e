// The chord timeline end to end, on the Scales screen: chords dragged from the chord tiles onto
// the lane, edited from the keyboard, played through the engine on a private PulseAudio null sink
// with each chord change heard at its bar's time, then saved, and found again after a reload.
/* global window, document -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { record } from "./playback.mjs";
import { screenshots } from "./pages.mjs";
import { must, openPage } from "./tests.mjs";

const toleranceMs = 5;
const tempo = 120;
const barMs = (4 * 60000) / tempo;

async function shoot(t, page, name) {
  const dir = join(t.artifacts, "chords-timeline");
  mkdirSync(dir, { recursive: true });
  await screenshots(page, dir, name);
}

// Drags the tile of a chord of the chosen degree onto the middle of a bar of the lane.
async function dragChord(page, degree, name, bar) {
  await page.keyboard.press(String(degree));
  const tile = page.getByRole("region", { name: "Chords" }).getByRole("button", { name, exact: true });
  const from = await tile.boundingBox();
  const lane = await page.getByTestId("timeline-lane").boundingBox();
  const barWidth = lane.width / 4;
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  const x = lane.x + bar * barWidth + barWidth * 0.1;
  const y = lane.y + lane.height - 30;
  await page.mouse.move(x, y, { steps: 12 });
  await page.mouse.up();
  await page.getByRole("button", { name: `${name}, bar ${bar + 1}` }).waitFor();
}

const rate = 48000;
const silence = 0.02;

// Each chord follows half a bar of silence, so its first string is heard where the take first
// rises above silence after that; each onset is measured from the first, and every one must lie
// within the tolerance of its bar's time once the median offset is taken out.
export function assertChanges(samples, bars, barMs = (4 * 60000) / tempo) {
  const first = samples.findIndex((v) => Math.abs(v) > silence);
  assert.ok(first >= 0, "nothing was heard");
  const heard = [0];
  for (let k = 1; k < bars; k++) {
    let i = first + Math.round(((k - 0.25) * barMs * rate) / 1000);
    while (i < samples.length && Math.abs(samples[i]) <= silence) i++;
    heard.push(((i - first) * 1000) / rate);
  }
  const offsets = heard.map((ms, k) => ms - k * barMs);
  const median = [...offsets].sort((a, b) => a - b)[Math.floor(offsets.length / 2)];
  const worst = Math.max(...offsets.map((d) => Math.abs(d - median)));
  assert.ok(
    worst <= toleranceMs,
    `chord changes off by up to ${worst.toFixed(2)} ms: ${offsets.map((d) => (d - median).toFixed(1))} (heard ${heard.map((t) => t.toFixed(1))})`,
  );
}

// Am F C G in bars 1 to 4, each shortened to half a bar by its end edge, so that a half bar of
// silence comes before the next chord and each change is heard from silence.
export async function halveBlocks(page) {
  for (const [name, bar] of [
    ["Am", 0],
    ["F", 1],
    ["C", 2],
    ["G", 3],
  ]) {
    const chip = await page.getByRole("button", { name: `${name}, bar ${bar + 1}` }).boundingBox();
    const lane = await page.getByTestId("timeline-lane").boundingBox();
    const barWidth = lane.width / 4;
    await page.mouse.move(chip.x + chip.width - 2, chip.y + chip.height / 2);
    await page.mouse.down();
    await page.mouse.move(lane.x + bar * barWidth + barWidth / 2, chip.y + chip.height / 2, { steps: 10 });
    await page.mouse.up();
  }
  await page.waitForTimeout(200);
  const placed = await page
    .getByTestId("timeline-lane")
    .getByRole("button", { name: /, bar \d$/ })
    .evaluateAll((chips) => chips.map((c) => [Number(c.dataset.blockStart), Number(c.dataset.blockLength)]));
  assert.deepEqual(placed, [
    [0, 1920],
    [3840, 1920],
    [7680, 1920],
    [11520, 1920],
  ]);
}

// Presses Tab until the focused element matches the selector; answers its accessible name.
async function tabTo(page, selector, most = 80) {
  for (let i = 0; i < most; i++) {
    await page.keyboard.press("Tab");
    const name = await page.evaluate(
      (s) => (document.activeElement?.matches(s) ? (document.activeElement.getAttribute("aria-label") ?? "") : null),
      selector,
    );
    if (name !== null) return name;
  }
  throw new Error(`no ${selector} within ${most} Tab presses`);
}

const blocksOnLane = (page) =>
  page
    .getByTestId("timeline-lane")
    .locator("[data-block-index]")
    .evaluateAll((chips) => chips.map((c) => c.getAttribute("aria-label")));

export const chordsTimelineTests = [
  [
    "a progression built on the Chords view's timeline by keyboard alone, in a small window",
    async (t) => {
      const home = t.newHome({ answered: true });
      const host = await t.start(home, [], { QUAV_AUDIO_BACKEND: "null" });
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.setViewportSize({ width: 960, height: 600 });
      await page.locator('[data-screen="today"]').waitFor();
      await page.evaluate(() => (window.location.hash = "#/chords"));
      await page.getByRole("region", { name: "Chords" }).locator("[data-tile]").first().waitFor();

      // Tab into the grid (one stop), Enter places the tile's chord at the first free bar; the
      // arrows move the focus and the chord shown, and Enter places the next one after it.
      const first = await tabTo(page, "[data-tile]");
      await page.keyboard.press("Enter");
      await page.keyboard.press("ArrowRight");
      const second = await page.evaluate(() => document.activeElement.getAttribute("aria-label"));
      assert.notEqual(second, first);
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: `${second}, bar 2` }).waitFor();
      assert.deepEqual(await blocksOnLane(page), [`${first}, bar 1`, `${second}, bar 2`]);
      await shoot(t, page, "keyboard-placed");

      // Space on a focused Save… opens its dialog and plays nothing.
      assert.equal(await tabTo(page, "[data-usage='timeline.save']"), "");
      await page.keyboard.press("Space");
      const dialog = page.getByRole("dialog", { name: "Save Progression" });
      await dialog.waitFor();
      assert.equal(await page.getByRole("button", { name: "Pause" }).count(), 0);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });

      // The blocks are one Tab stop, at the selected block (the one placed last).
      assert.equal(await tabTo(page, "[data-block-index]"), `${second}, bar 2`);
      await page.keyboard.press("Alt+ArrowRight");
      await page.getByRole("button", { name: `${second}, bar 3` }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), `${second}, bar 3`);
      await page.keyboard.press("ArrowLeft");
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), `${first}, bar 1`);
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("Delete");
      assert.deepEqual(await blocksOnLane(page), [`${first}, bar 1`]);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), `${first}, bar 1`);
      await shoot(t, page, "keyboard-edited");

      // Escape leaves the block for the lane, where Space plays and Enter stops.
      await page.keyboard.press("Escape");
      await page.keyboard.press("Space");
      await page.getByRole("button", { name: "Pause" }).waitFor();
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Play", exact: true }).waitFor();
      assert.deepEqual(await blocksOnLane(page), [`${first}, bar 1`]);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "chords dragged onto the Scales screen's timeline play at the bar lines, and a saved progression is found after a reload",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("timeline rate=48000");
      const home = t.newHome({ answered: true });
      const host = await t.start(home, [], pulse.env);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const output = await must(page, "audio_output");
      const longest = Math.max(...(output.bufferChoices ?? []), output.bufferFrames ?? 0);
      if (longest > 0) await must(page, "audio_choose_latency", { bufferFrames: longest });

      // the player's tempo, as the chords screen stores it
      await page.evaluate((bpm) => window.localStorage.setItem("quavelin.chordsScreen", JSON.stringify({ tempo: bpm })), tempo);
      await page.reload();
      await page.locator('[data-screen="today"]').waitFor();
      await page.evaluate(() => (window.location.hash = "#/scales"));
      await page.locator('[data-screen="scales"]').waitFor();
      assert.equal(await page.getByRole("button", { name: "Tempo" }).innerText(), `${tempo}\nTempo`);
      await page.getByText("Drag chords here").waitFor();
      await page.waitForTimeout(1500); // the General-MIDI bank is in
      await shoot(t, page, "empty");

      // A Minor Pentatonic lists the chords of A natural minor: i Am, iii C, vi F, vii G.
      await dragChord(page, 1, "Am", 0);
      await dragChord(page, 6, "F", 1);
      await dragChord(page, 3, "C", 2);
      await dragChord(page, 7, "G", 3);
      await halveBlocks(page);
      // the numerals of the scale label the blocks
      assert.match(await page.getByRole("button", { name: "F, bar 2" }).innerText(), /VI/);

      // From the keyboard: select the last block, remove it, and undo.
      await page.getByRole("button", { name: "G, bar 4" }).click();
      await page.keyboard.press("Backspace");
      await page.getByRole("button", { name: "G, bar 4" }).waitFor({ state: "detached" });
      await page.keyboard.press("Control+z");
      await page.getByRole("button", { name: "G, bar 4" }).waitFor();
      await page.keyboard.press("Escape");
      await shoot(t, page, "four-chords");

      // Played from the keyboard: four chord changes a bar apart, then the first chord again. A
      // machine too busy to keep the output fed can leave a gap in a take: up to five takes.
      for (let attempt = 1; ; attempt++) {
        const take = record(pulse.env, "timeline", join(home, `take-${Date.now()}.raw`));
        await page.waitForTimeout(400);
        await page.keyboard.press("Space");
        await page.waitForTimeout(4 * barMs + 1200);
        if (attempt === 1) await shoot(t, page, "playing");
        await page.keyboard.press("Enter");
        await page.waitForTimeout(300);
        const samples = await take.stop();
        try {
          assertChanges(samples, 5);
          break;
        } catch (error) {
          if (attempt === 5) throw error;
        }
      }

      // Saved under a name, held by the timeline, and still there after a reload.
      await page.getByRole("button", { name: "Save…" }).click();
      const dialog = page.getByRole("dialog", { name: "Save Progression" });
      await dialog.getByPlaceholder("Progression name").fill("Four Chords");
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "hidden" });
      await page.getByRole("button", { name: "Saved as progression “Four Chords”. Show it" }).waitFor();
      await shoot(t, page, "saved");
      await page.reload();
      await page.locator('[data-screen="scales"]').waitFor();
      assert.equal(await page.getByTestId("timeline-name").innerText(), "Four Chords");
      await page.getByRole("button", { name: "Am, bar 1" }).waitFor();
      const saved = await must(page, "library_progressions");
      assert.deepEqual(
        saved.map((p) => [p.name, p.bars, p.chords.map((c) => [c.chord, c.start, c.length])]),
        [
          [
            "Four Chords",
            4,
            [
              ["A:minor", 0, 1920],
              ["F:major", 3840, 1920],
              ["C:major", 7680, 1920],
              ["G:major", 11520, 1920],
            ],
          ],
        ],
      );
      // a change marks it modified
      await page.getByRole("button", { name: "Add a bar" }).click();
      assert.equal(await page.getByTestId("timeline-name").innerText(), "Four Chords *");
      assert.deepEqual(problems, []);
    },
  ],
];
