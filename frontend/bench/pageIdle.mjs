// The page's own work while nothing plays, in headless Chromium against `quavelin --serve`: the
// Today screen (no player), the Tabs screen with a tab open, a tab exercise and a metronome
// exercise, each left alone for 10 s after 3 s to settle, then the Tabs screen playing for 3 s.
// The figures are the main thread's task time per second (the DevTools protocol's TaskDuration)
// and the animation frames the page asked for per second. The output is the null device, whose
// stream never rests, so the engine's position reports keep coming 20 times a second; with
// --pulse it is a private PulseAudio server's null sink, where the stream rests after 2 s of
// silence as it does on a desktop.
//   node bench/pageIdle.mjs [--pulse] [quavelin binary]      (the build's app/quavelin by default)
/* global window -- read inside the page, in the functions handed to it */
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { ipc, writeAlphaTex } from "../e2e/tests.mjs";
import { startServedApp } from "./servedApp.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const pulse = args.includes("--pulse");
const binary = args.find((a) => a !== "--pulse") ?? join(here, "..", "..", "build", "app", "quavelin");
const idleMs = 10000;
const settleMs = 3000;
const playingMs = 3000;

function writeTab(dir) {
  const bar = "3.6.8 5.6.8 7.5.8 5.5.8 3.4.8 5.4.8 7.3.8 5.3.8";
  const tex = `\\title "Idle Run" \\tempo 120 .
\\track "Guitar" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
${Array.from({ length: 32 }, () => bar).join(" | ")} |`;
  return writeAlphaTex(tex, join(dir, "idle.gp"));
}

// A private PulseAudio server with one null sink, and what points the application at it.
async function startPulse(root) {
  const runtime = join(root, "pulse");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const env = { QUAV_AUDIO_BACKEND: "pulse", PULSE_RUNTIME_PATH: runtime, PULSE_SERVER: `unix:${join(runtime, "native")}` };
  const serverEnv = { ...process.env, ...env, HOME: root, XDG_RUNTIME_DIR: root };
  const flags = ["-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--log-target=stderr"];
  flags.push("-L", "module-native-protocol-unix", "-L", "module-null-sink norewinds=1 sink_name=idle");
  const child = spawn("pulseaudio", flags, { env: serverEnv, stdio: ["ignore", "ignore", "ignore"] });
  for (let i = 0; i < 100; i += 1) {
    if (spawnSync("pactl", ["info"], { env: serverEnv, stdio: "ignore" }).status === 0)
      return { env, stop: () => child.kill("SIGTERM") };
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill("SIGKILL");
  throw new Error("the private PulseAudio server did not start");
}

// Task time (ms per s) and frames asked for (per s) over `ms`.
async function measure(page, cdp, ms) {
  const task = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const frames = () => page.evaluate(() => window.__framesAsked);
  const [t0, f0] = [await task(), await frames()];
  await page.waitForTimeout(ms);
  const [t1, f1] = [await task(), await frames()];
  return { taskMsPerS: ((t1 - t0) * 1000) / (ms / 1000), framesPerS: (f1 - f0) / (ms / 1000) };
}

const app = await startServedApp(
  binary,
  pulse ? startPulse : async () => ({ env: { QUAV_AUDIO_BACKEND: "null" }, stop: () => undefined }),
);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, colorScheme: "dark" });
  // counts the page's requests for a frame, without asking for any itself
  await page.addInitScript(() => {
    const ask = window.requestAnimationFrame.bind(window);
    window.__framesAsked = 0;
    window.requestAnimationFrame = (callback) => {
      window.__framesAsked += 1;
      return ask(callback);
    };
  });
  await page.goto(app.address);
  await page.locator('[data-screen="today"]').waitFor();
  const tab = (await ipc(page, "library_import_tab", { path: writeTab(app.home), title: "Idle Run", artist: "", folderId: null }))
    .answer;
  const tabExercise = (
    await ipc(page, "library_create_exercise", {
      fields: { name: "Idle Riff", instructions: "", targetBpm: 120, content: { type: "tab", track: 0, bars: null } },
      source: { tab: tab.id },
    })
  ).answer;
  const clickExercise = (
    await ipc(page, "library_create_exercise", {
      fields: { name: "Idle Click", instructions: "", targetBpm: 120, content: { type: "custom" } },
      source: null,
    })
  ).answer;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const show = async (hash, ready) => {
    await page.evaluate((h) => (window.location.hash = h), hash);
    await ready();
    await page.waitForTimeout(settleMs);
  };
  const results = [];
  // the floor: a screen without a player, hearing the engine's steady reports all the same
  await show("#/today", () => page.locator('[data-screen="today"]').waitFor());
  results.push(["Today screen, idle", await measure(page, cdp, idleMs)]);
  await show(`#/tabs/${tab.id}`, () => page.locator("[data-line] svg").first().waitFor({ timeout: 30000 }));
  results.push(["Tabs screen, a tab open, idle", await measure(page, cdp, idleMs)]);
  await show(`#/exercises/${tabExercise.id}`, () =>
    page.getByText("Preparing exercise…").waitFor({ state: "detached", timeout: 30000 }),
  );
  results.push(["tab exercise, idle", await measure(page, cdp, idleMs)]);
  await show(`#/exercises/${clickExercise.id}`, () => page.getByRole("heading", { name: "Idle Click" }).waitFor());
  results.push(["metronome exercise, idle", await measure(page, cdp, idleMs)]);
  await show(`#/tabs/${tab.id}`, () => page.locator("[data-line] svg").first().waitFor({ timeout: 30000 }));
  await page.keyboard.press("Space");
  await page.waitForTimeout(500);
  results.push(["Tabs screen, playing", await measure(page, cdp, playingMs)]);
  await page.keyboard.press("Space");
  for (const [what, r] of results)
    console.log(
      `${what}: ${r.taskMsPerS.toFixed(1)} ms of main-thread tasks per s, ${r.framesPerS.toFixed(1)} frames asked per s`,
    );
} finally {
  await browser.close();
  await app.stop();
}
