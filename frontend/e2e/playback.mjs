// A tab played end to end: the host's engine on a private PulseAudio null sink, the sink's monitor
// recorded while the page plays a generated two-track tab, and the recorded note onsets checked
// against the times the score gives, with count-in, loop and speed.
/* global window -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { must, openPage, writeAlphaTex } from "./tests.mjs";

const rate = 48000;
const toleranceMs = 5;

// 120 bpm, 2000 ms bars. Odd bars: guitar, bass, guitar, bass on the beats; even bars: guitar on
// 1 and its second sixteenth, bass on 3. Every note is a short stab followed by silence, so each
// onset stands clear of the one before.
const tex = `\\title "Onsets" \\tempo 120 .
\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
5.2.16 r.16 r.8 r.4 5.2.16 r.16 r.8 r.4 | 7.2.16 8.1.16 r.8 r.4 r.2 | 5.2.16 r.16 r.8 r.4 5.2.16 r.16 r.8 r.4 | 7.2.16 8.1.16 r.8 r.4 r.2 |
\\track "Bass" \\staff {tabs} \\tuning (G2 D2 A1 E1) .
r.4 3.3.16 r.16 r.8 r.4 3.3.16 r.16 r.8 | r.2 5.3.16 r.16 r.8 r.4 | r.4 3.3.16 r.16 r.8 r.4 3.3.16 r.16 r.8 | r.2 5.3.16 r.16 r.8 r.4 |`;

const barOnsets = [
  [0, 500, 1000, 1500],
  [0, 125, 1000],
];
// Score ms of every onset from `from` ms (a bar start) for `bars` bars, bars repeating `loop` when given.
function scoreOnsets(fromBar, bars, loopBar = null) {
  const out = [];
  for (let k = 0; k < bars; k++) {
    const bar = loopBar ?? fromBar + k;
    for (const ms of barOnsets[bar % 2]) out.push(k * 2000 + ms);
  }
  return out;
}

// Records a null sink's monitor until stop(), which answers the samples (mono, 48 kHz).
export function record(env, sink, file) {
  const args = ["-d", `${sink}.monitor`, "--raw", "--format=float32le", `--rate=${rate}`, "--channels=1", "--latency-msec=10"];
  const child = spawn("sh", ["-c", `exec parec ${args.join(" ")} > '${file}'`], {
    env: { ...process.env, ...env },
    stdio: "ignore",
  });
  return {
    async stop() {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
      const bytes = readFileSync(file);
      return new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
    },
  };
}

// Onsets (ms from the recording's start): the level of 1 ms frames rises by a clear step over the
// level of the 25 ms before it, a note ringing on included; the onset is the first frame halfway
// up that step.
export function onsets(samples) {
  const frame = rate / 1000;
  const levels = [];
  for (let i = 0; i + frame <= samples.length; i += frame) {
    let peak = 0;
    for (let j = i; j < i + frame; j++) peak = Math.max(peak, Math.abs(samples[j]));
    levels.push(peak);
  }
  const most = (from, to) => Math.max(...levels.slice(Math.max(0, from), to));
  const found = [];
  let last = -Infinity;
  for (let f = 30; f + 6 < levels.length; f++) {
    if (f - last < 100) continue;
    const before = most(f - 30, f - 5);
    const ahead = most(f, f + 6);
    if (ahead - before < 0.08 || ahead < 1.25 * before) continue;
    let at = f;
    while (levels[at] < before + 0.5 * (ahead - before)) at++;
    found.push(at);
    last = at;
    f = at;
  }
  return found;
}

// The heard onsets against the score's, both from their own start: each onset's offset from the
// median offset, so that no single onset sets the reference. A stray onset before the first one
// expected (a release, a fade) is passed over: the best-matching start among the heard is taken.
function worstOffset(heard, expected) {
  const offsets = expected.map((ms, i) => heard[i] - heard[0] - ms);
  const median = [...offsets].sort((x, y) => x - y)[Math.floor(offsets.length / 2)];
  return { worst: Math.max(...offsets.map((d) => Math.abs(d - median))), offsets: offsets.map((d) => d - median) };
}

function assertTimes(name, heard, expected) {
  assert.ok(
    heard.length >= expected.length,
    `${name}: ${heard.length} onsets heard, ${expected.length} expected: ${heard.map((t) => t.toFixed(1))}`,
  );
  let best = null;
  for (let k = 0; k + expected.length <= heard.length && k < 3; k++) {
    const fit = worstOffset(heard.slice(k), expected);
    if (!best || fit.worst < best.worst) best = { ...fit, k };
  }
  assert.ok(
    best.worst <= toleranceMs,
    `${name}: onsets off by up to ${best.worst.toFixed(2)} ms: ${best.offsets.map((d) => d.toFixed(1))} (heard ${heard.map((t) => Math.round(t - heard[0]))})`,
  );
  return heard.slice(best.k);
}

// The playback cursor's middle on the page.
const cursorAt = (page) =>
  page.getByTestId("playback-cursor").evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });

async function playAndRecord(page, { env, dir }, ms, before = async () => undefined) {
  const take = record(env, "played", join(dir, `take-${Date.now()}.raw`));
  await page.waitForTimeout(300);
  await before();
  await page.getByRole("button", { name: "Play" }).click();
  const started = Date.now();
  const positions = [];
  for (let waited = 0; waited < ms; waited += 250) {
    await page.waitForTimeout(250);
    positions.push({ ...(await cursorAt(page)), at: Date.now() - started });
  }
  await page.getByRole("button", { name: "Pause" }).click();
  await page.waitForTimeout(300);
  const samples = await take.stop();
  await page.getByRole("button", { name: "Stop" }).click();
  await page.waitForTimeout(300);
  return { heard: onsets(samples), positions };
}

async function pressed(page, name, on) {
  const toggle = page.getByRole("button", { name, exact: true });
  if ((await toggle.getAttribute("aria-pressed")) !== String(on)) await toggle.click();
  await page.waitForTimeout(200);
}

// A take recorded and checked; on a machine too busy to keep the output fed a take can come
// with one gap in the middle, so a failed take is played again, up to three times in all.
async function take(page, sink, ms, prepare, check) {
  for (let attempt = 1; ; attempt++) {
    const played = await playAndRecord(page, sink, ms, prepare ?? undefined);
    try {
      check(played);
      return;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

export const playbackTests = [
  [
    "a generated two-track tab sounds its notes at the score's times, with count-in, loop and speed",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio engine");
      const pulse = await t.pulse("played rate=48000");
      const home = t.newHome({ answered: true });
      const sink = { env: pulse.env, dir: home };
      const host = await t.start(home, [], pulse.env);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      // The longest buffer the device offers: an unoptimised build must not run short of sound.
      const output = await must(page, "audio_output");
      const longest = Math.max(...(output.bufferChoices ?? []), output.bufferFrames ?? 0);
      if (longest > 0) await must(page, "audio_choose_latency", { bufferFrames: longest });
      const tab = await must(page, "library_import_tab", {
        path: writeAlphaTex(tex, join(home, "Onsets.gp")),
        title: "Onsets",
        artist: "",
        folderId: null,
      });
      await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), tab.id);
      await page.getByRole("heading", { name: "Onsets" }).waitFor();
      // the tracks column may be folded at this window size: the drawn score says the tab is in
      await page.getByText("Preparing tab…").waitFor({ state: "detached" });
      await page.waitForTimeout(1500); // the General-MIDI bank and the piece are in

      // From the start: eight onsets over two bars, the cursor moving on with the sound. Its
      // place three seconds in lies inside bar 2, where the loop below is dragged.
      let inBar2 = null;
      await take(page, sink, 4600, null, ({ heard, positions }) => {
        assertTimes("plain", heard, scoreOnsets(0, 2));
        // line by line: down the score, or further right on the same line
        const onward = positions.every(
          (p, i) =>
            i === 0 || p.y > positions[i - 1].y + 2 || (Math.abs(p.y - positions[i - 1].y) <= 2 && p.x >= positions[i - 1].x - 1),
        );
        assert.ok(onward && positions.at(-1).x !== positions[0].x, `the cursor: ${JSON.stringify(positions)}`);
        // about three seconds in, however slowly the samples came
        inBar2 = positions.reduce((best, p) => (Math.abs(p.at - 3000) < Math.abs(best.at - 3000) ? p : best));
      });

      // A count-in of four beats, the last a beat before the first note. The clicks and the notes
      // each keep their grid; between the two only the instruments' own attacks differ (the
      // guitar's sample sounds some milliseconds after its note-on).
      await take(
        page,
        sink,
        4600,
        () => pressed(page, "Count-in", true),
        ({ heard }) => {
          const clicks = assertTimes("count-in clicks", heard, [0, 500, 1000, 1500]);
          assertTimes("notes after the count-in", clicks.slice(4), scoreOnsets(0, 1));
          const lead = clicks[4] - clicks[0] - 2000;
          assert.ok(Math.abs(lead) <= 15, `the first note came ${lead.toFixed(1)} ms off a bar after the first click`);
        },
      );
      await pressed(page, "Count-in", false);

      // Bar 2 looped: its three onsets again and again.
      const loopBar2 = async () => {
        await page.mouse.move(inBar2.x - 12, inBar2.y);
        await page.mouse.down();
        await page.mouse.move(inBar2.x, inBar2.y, { steps: 4 });
        await page.mouse.move(inBar2.x + 12, inBar2.y, { steps: 4 });
        await page.mouse.up();
        await pressed(page, "Loop", true);
      };
      await take(page, sink, 6400, loopBar2, ({ heard }) => assertTimes("loop", heard, scoreOnsets(1, 3, 1)));
      await pressed(page, "Loop", false);

      // Half speed: every interval doubled.
      const halfSpeed = async () => {
        for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowDown");
        assert.equal(await page.getByTestId("speed").innerText(), "50 %");
        await page.waitForTimeout(200);
      };
      await take(page, sink, 4600, halfSpeed, ({ heard }) =>
        assertTimes(
          "half speed",
          heard,
          scoreOnsets(0, 1).map((ms) => ms * 2),
        ),
      );
      assert.deepEqual(problems, []);
    },
  ],
];
