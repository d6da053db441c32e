// The Scales screen end to end: a scale played on a private PulseAudio null sink and its notes
// measured at the sink's monitor, a custom tuning made, heard and found after a restart, and a
// tab's tuning saved and its scale opened on the Scales screen.
/* global window, document -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { LogLevel, Settings, exporter, importer } from "@coderline/alphatab";
import { onsets, record } from "./playback.mjs";
import { must, openPage } from "./tests.mjs";

const rate = 48000;
const beatMs = 60000 / 130;
const toleranceCents = 5;

// The fundamental of a stretch of samples: the first clear dip of the cumulative-mean-normalised
// difference function, refined between its neighbours.
export function pitchOf(samples, from, length, lowestHz = 50) {
  const most = Math.floor(rate / lowestHz);
  const d = new Float64Array(most + 1);
  for (let tau = 1; tau <= most; tau++) {
    let sum = 0;
    for (let i = from; i < from + length; i++) {
      const diff = samples[i] - samples[i + tau];
      sum += diff * diff;
    }
    d[tau] = sum;
  }
  const normal = new Float64Array(most + 1);
  normal[0] = 1;
  let running = 0;
  for (let tau = 1; tau <= most; tau++) {
    running += d[tau];
    normal[tau] = (d[tau] * tau) / running;
  }
  let tau = 2;
  while (tau < most && normal[tau] >= 0.15) tau++;
  while (tau + 1 < most && normal[tau + 1] < normal[tau]) tau++;
  // the raw difference is refined: the normalised one leans towards longer periods
  const [a, b, c] = [d[tau - 1], d[tau], d[tau + 1]];
  const shift = (a - c) / (2 * (a - 2 * b + c));
  return rate / (tau + (Number.isFinite(shift) ? shift : 0));
}

// For a low string whose fundamental is weaker than its overtones: the period is looked for within
// a fifth of the expected note only, and the fundamental's share of the power, measured there,
// tells that note from the same note octaves up (whose periods also repeat there).
export function lowPitchOf(samples, from, length, expectedHz) {
  const shortest = Math.floor(rate / (expectedHz * 1.5));
  const longest = Math.ceil(rate / (expectedHz / 1.5));
  let best = shortest;
  let bestSum = Infinity;
  const d = new Float64Array(longest + 2);
  for (let tau = shortest - 1; tau <= longest + 1; tau++) {
    let sum = 0;
    for (let i = from; i < from + length; i++) {
      const diff = samples[i] - samples[i + tau];
      sum += diff * diff;
    }
    d[tau] = sum;
    if (tau >= shortest && tau <= longest && sum < bestSum) [best, bestSum] = [tau, sum];
  }
  const [a, b, c] = [d[best - 1], d[best], d[best + 1]];
  const hz = rate / (best + (a - c) / (2 * (a - 2 * b + c)));
  let re = 0;
  let im = 0;
  let power = 0;
  for (let i = from; i < from + length; i++) {
    const phase = (2 * Math.PI * hz * (i - from)) / rate;
    re += samples[i] * Math.cos(phase);
    im += samples[i] * Math.sin(phase);
    power += samples[i] * samples[i];
  }
  const share = (2 * (re * re + im * im)) / length / power;
  return { hz, share };
}

export const hzOf = (key) => 440 * 2 ** ((key - 69) / 12);
export const cents = (hz, key) => 1200 * Math.log2(hz / hzOf(key));

export function firstSound(samples, from = 0) {
  for (let i = from; i < samples.length; i++) if (Math.abs(samples[i]) > 0.01) return i;
  return -1;
}

// Each expected key measured from 220 ms after its onset for 220 ms, once a plucked string's
// sharper attack and the release of the note before have passed; a note's onset is the one heard
// nearest its beat.
function measure(samples, keys) {
  const start = firstSound(samples);
  assert.ok(start >= 0, "nothing was heard");
  const heard = onsets(samples);
  const startMs = (start * 1000) / rate;
  return keys.map((key, i) => {
    const due = startMs + i * beatMs;
    const near = heard.filter((ms) => Math.abs(ms - due) < 80).sort((a, b) => Math.abs(a - due) - Math.abs(b - due))[0];
    const from = Math.round((((near ?? due) + 220) * rate) / 1000);
    const hz = pitchOf(samples, from, Math.round(0.22 * rate));
    return { key, hz, cents: cents(hz, key) };
  });
}

function assertPitches(name, heard) {
  const off = heard.filter((h) => Math.abs(h.cents) > toleranceCents);
  assert.deepEqual(
    off.map((h) => `${h.key}: ${h.hz.toFixed(2)} Hz (${h.cents.toFixed(1)} cents)`),
    [],
    `${name}: notes off pitch; all: ${heard.map((h) => `${h.key}:${h.cents.toFixed(1)}`).join(" ")}`,
  );
}

// A C major tune on a guitar whose lowest string is tuned down to F, a tuning no catalogue has.
const tex = `\\title "In C" \\tempo 120 .
\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 F2) .
${Array.from({ length: 4 }, () => "3.5.8 5.5.8 2.4.8 3.4.8 5.4.8 2.3.8 4.3.8 5.3.8 | 3.5.4 2.4.4 0.3.4 1.2.4 | 0.1.4 1.2.4 3.5.2 |").join(" ")}`;

function writeTab(dir) {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const path = join(dir, "In C.gp");
  writeFileSync(path, new exporter.Gp7Exporter().export(importer.ScoreLoader.loadAlphaTex(tex, settings), settings));
  return path;
}

async function shoot(t, page, name) {
  await page.screenshot({ path: join(t.artifacts, `scales-${name}-1440x900.png`) });
  await page.setViewportSize({ width: 960, height: 600 });
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(t.artifacts, `scales-${name}-960x600.png`) });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForTimeout(300);
}

async function heardWhile(page, sink, ms, act) {
  const take = record(sink.env, "scales", join(sink.dir, `take-${Date.now()}.raw`));
  await page.waitForTimeout(400);
  await act();
  await page.waitForTimeout(ms);
  return take.stop();
}

// One note heard at its pitch, its fundamental really sounding (not only its overtones); up to
// three takes, as for the scale.
async function heardNote(page, sink, key, act) {
  for (let attempt = 1; ; attempt++) {
    const take = await heardWhile(page, sink, 900, act);
    const start = firstSound(take);
    const heard = start < 0 ? null : lowPitchOf(take, start + Math.round(0.15 * rate), Math.round(0.3 * rate), hzOf(key));
    const ok = heard !== null && Math.abs(cents(heard.hz, key)) <= toleranceCents && heard.share > 1e-4;
    if (ok) return;
    if (attempt === 3) assert.fail(`note ${key} heard as ${JSON.stringify(heard)}`);
    await page.waitForTimeout(1500);
  }
}

export const scalesTests = [
  [
    "the Scales screen plays a scale at its pitches, keeps a custom tuning over a restart, and opens a tab's scale",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("scales rate=48000");
      const home = t.newHome({ answered: true });
      const sink = { env: pulse.env, dir: home };
      let host = await t.start(home, [], pulse.env);
      let { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const output = await must(page, "audio_output");
      const longest = Math.max(...(output.bufferChoices ?? []), output.bufferFrames ?? 0);
      if (longest > 0) await must(page, "audio_choose_latency", { bufferFrames: longest });

      await page.evaluate(() => (window.location.hash = "#/scales"));
      await page.locator('[data-screen="scales"]').waitFor();
      await page.waitForTimeout(1500); // the General-MIDI bank is in

      // Pick A Dorian in the dialog, by search and from the keyboard.
      await page.getByRole("button", { name: "All Scales…" }).click();
      const picker = page.getByRole("dialog", { name: "Pick a Scale" });
      await picker.getByRole("searchbox", { name: "Search scales" }).fill("dorian");
      await picker
        .getByRole("list", { name: "Scales found" })
        .getByRole("button", { name: /^Dorian\b/ })
        .first()
        .click();
      await picker.waitFor({ state: "hidden" });
      await page.getByRole("heading", { name: "A Dorian" }).waitFor();
      await shoot(t, page, "dorian");

      // All positions: A3 up to A4 and back, one note a beat.
      const run = [57, 59, 60, 62, 64, 66, 67, 69];
      const keys = [...run, ...[...run].reverse()];
      // A machine too busy to keep the output fed can leave a gap in a take: up to three takes.
      for (let attempt = 1; ; attempt++) {
        const played = await heardWhile(page, sink, keys.length * beatMs + 600, () =>
          page.getByRole("button", { name: "Play Scale" }).click(),
        );
        await page.getByRole("button", { name: "Play Scale" }).waitFor();
        try {
          assertPitches("A Dorian", measure(played, keys));
          break;
        } catch (error) {
          if (attempt === 3) throw error;
        }
      }

      // A new tuning, started from the standard one: Open D.
      await page.getByRole("button", { name: "Tuning", exact: true }).click();
      await page.getByRole("menuitem", { name: "All Tunings…" }).click();
      await page.getByRole("dialog", { name: "Pick a Tuning" }).getByRole("button", { name: "New Tuning…" }).click();
      const editor = page.getByRole("dialog", { name: "New Tuning" });
      await editor.getByRole("textbox").fill("Open D Test");
      for (const [string, steps] of [
        [6, 2],
        [3, 1],
        [2, 2],
        [1, 2],
      ])
        for (let i = 0; i < steps; i++) await editor.getByRole("button", { name: `Lower string ${string}` }).click();
      await shoot(t, page, "new-tuning");
      await heardNote(page, sink, 62, () => editor.getByRole("button", { name: "String 1: D4" }).click());
      await editor.getByRole("button", { name: "Create" }).click();
      await editor.waitFor({ state: "hidden" });
      await page.getByRole("button", { name: "Tuning", exact: true }).filter({ hasText: "Open D Test" }).waitFor();
      const names = await page.getByRole("img", { name: "Dorian on the fretboard" }).locator("text").allTextContents();
      assert.deepEqual(names.slice(0, 6), ["D", "A", "D", "F#", "A", "D"]);

      // Its low string on the fretboard, heard from the dot at the nut (D is in A Dorian).
      await heardNote(page, sink, 38, () => page.locator('[data-place="0:0"]').click());
      await shoot(t, page, "open-d");

      // After a restart the tuning is still in the library. (The served page's address changes
      // with each start, and its local storage with it, so the screens' choice is made again.)
      await host.stop();
      host = await t.start(home, [], pulse.env);
      ({ page, problems } = await openPage(page.context(), host.address));
      await page.locator('[data-screen="today"]').waitFor();
      await page.evaluate(() => (window.location.hash = "#/scales"));
      await page.locator('[data-screen="scales"]').waitFor();
      await page.getByRole("button", { name: "Tuning", exact: true }).click();
      await page.getByRole("menuitem", { name: "All Tunings…" }).click();
      const tunings = page.getByRole("dialog", { name: "Pick a Tuning" });
      await tunings
        .getByRole("region", { name: "My Tunings" })
        .getByRole("button", { name: /Open D Test/ })
        .click();
      await page.getByRole("button", { name: "Tuning", exact: true }).filter({ hasText: "Open D Test" }).waitFor();

      // A tab in a tuning of its own: saved as a custom tuning, then its scale opened.
      const tab = await must(page, "library_import_tab", { path: writeTab(home), title: "In C", artist: "", folderId: null });
      // On a machine too busy to prepare the tab within its budget the tab is refused; it is
      // opened again, up to three times in all.
      for (let attempt = 1; ; attempt++) {
        await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), tab.id);
        const shown = page.getByRole("heading", { name: "In C" }).or(page.getByText("Could Not Load Tab"));
        await shown.first().waitFor({ timeout: 60000 });
        if (await page.getByRole("heading", { name: "In C" }).isVisible()) break;
        if (attempt === 3) assert.fail("the tab could not be loaded");
        await page.evaluate(() => (window.location.hash = "#/today"));
        await page.locator('[data-screen="today"]').waitFor();
      }
      // The Tracks column starts folded to its rail where the score would be narrow.
      const expand = page.getByRole("button", { name: "Expand Tracks" });
      if (await expand.isVisible()) await expand.click();
      await page.getByRole("button", { name: "Save as Custom Tuning…" }).click();
      const saving = page.getByRole("dialog", { name: "New Tuning" });
      await saving.getByRole("textbox").fill("Low F");
      await saving.getByRole("button", { name: "Create" }).click();
      await saving.waitFor({ state: "hidden" });
      await page.getByText(/^Low F · /).waitFor();
      await page.getByRole("button", { name: "Save as Custom Tuning…" }).waitFor({ state: "detached" });
      await shoot(t, page, "tab-saved-tuning");
      const scaleLink = page
        .getByRole("region", { name: "Song" })
        .getByRole("button", { name: /Ionian|Aeolian|Major|Minor/ })
        .first();
      const linkText = (await scaleLink.textContent()).trim();
      await scaleLink.click();
      await page.locator('[data-screen="scales"]').waitFor();
      const heading = await page.getByRole("region", { name: "The scale" }).getByRole("heading").textContent();
      assert.ok(heading.endsWith(linkText), `the Scales screen shows ${heading}, the link said ${linkText}`);
      await page.getByRole("button", { name: "Tuning", exact: true }).filter({ hasText: "Low F" }).waitFor();
      await shoot(t, page, "opened-from-tab");

      // From the keyboard: the next position, and back to all.
      await page.locator("body").click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("ArrowRight");
      assert.equal(await page.getByRole("button", { name: "1", exact: true, pressed: true }).count(), 1);
      await page.keyboard.press("ArrowLeft");
      assert.equal(await page.getByRole("button", { name: "All", pressed: true }).count(), 1);
      await page.keyboard.press("Alt+ArrowRight");
      await page
        .getByRole("region", { name: "The scale" })
        .getByRole("heading", { name: /^(C#|Db) / })
        .waitFor();
      await page.keyboard.press("ArrowDown");
      await page
        .getByRole("region", { name: "The scale" })
        .getByRole("heading", { name: /Dorian$/ })
        .waitFor();
      await page.keyboard.press("Control+f");
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Search scales", null, {
        timeout: 5000,
      });
      assert.deepEqual(problems, []);
      await host.stop();
    },
  ],
];
