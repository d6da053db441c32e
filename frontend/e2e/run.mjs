// The browser tests: Debian's Chromium, driven by playwright-core, against the application's
// loopback host on a temporary HOME. It uses `quavelin --serve` when the build has one that
// starts, and otherwise the stand-in host beside this file. Prints "N passed, N failed" last.
//   node e2e/run.mjs [build dir]
import { spawn, spawnSync } from "node:child_process";
import { accessSync, constants, copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { Skip, tests as shellTests } from "./tests.mjs";
import { libraryTests } from "./library.mjs";
import { tabImportTests } from "./tabImports.mjs";
import { playbackTests } from "./playback.mjs";
import { notationTests } from "./notation.mjs";
import { tabsScreenTests } from "./tabsScreen.mjs";
import { scoreKeysTests } from "./scoreKeys.mjs";
import { storeTests } from "./store.mjs";
import { metronomeTests } from "./metronome.mjs";
import { scalesTests } from "./scales.mjs";
import { reportsTests } from "./reports.mjs";
import { exercisesTests } from "./exercises.mjs";
import { practiceDetailsTests } from "./practiceDetails.mjs";
import { updatesTests } from "./updates.mjs";
import { routinesTests } from "./routines.mjs";
import { chordsPickerTests } from "./chordsPicker.mjs";
import { chordsTimelineTests } from "./chordsTimeline.mjs";
import { chordsTests } from "./chords.mjs";
import { layoutTests } from "./layout.mjs";
import { keyboardTests } from "./keyboard.mjs";
import { practiceScreensTests } from "./practiceScreens.mjs";
import { tabReadingTests } from "./tabReading.mjs";

// QUAV_E2E_ONLY picks the tests whose names hold its text, for a run while working on them.
const only = process.env.QUAV_E2E_ONLY;
const suites = [
  shellTests,
  libraryTests,
  tabImportTests,
  playbackTests,
  notationTests,
  tabsScreenTests,
  scoreKeysTests,
  storeTests,
  metronomeTests,
  scalesTests,
  reportsTests,
  exercisesTests,
  practiceDetailsTests,
  updatesTests,
  routinesTests,
  chordsPickerTests,
  chordsTimelineTests,
  chordsTests,
  practiceScreensTests,
  layoutTests,
  keyboardTests,
  tabReadingTests,
];
const tests = suites.flat().filter(([name]) => !only || name.includes(only));

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "..");
const root = join(frontend, "..");
const buildDir = process.argv[2] ? resolve(process.argv[2]) : join(root, "build");
// The library commits every change with a full sync to disk; on a memory file system the homes
// take seeding thousands of records in seconds rather than half a minute.
const scratch = (() => {
  try {
    accessSync("/dev/shm", constants.W_OK);
    return "/dev/shm";
  } catch {
    return tmpdir();
  }
})();
const artifacts = process.env.QUAV_ARTIFACTS ?? join(root, "test-artifacts");
// The stand-in host serves the front end the C++ build already built, or its own build of it.
const builtDist = join(buildDir, "shell", "assets", "frontend-dist");
const dist = existsSync(join(builtDist, "index.html")) ? builtDist : join(frontend, "dist");

const browserArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function waitForAddress(child, ms) {
  return new Promise((resolve) => {
    let out = "";
    const timer = setTimeout(() => resolve(null), ms);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = /(http:\/\/127\.0\.0\.1:\d+\S*)/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.on("exit", () => {
      clearTimeout(timer);
      resolve(null);
    });
  });
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await ended;
  clearTimeout(timer);
}

// Unless a test runs a feed of its own, update checks go to a port nobody answers, not the real feed.
const quietFeed = { QUAV_TEST_UPDATE_FEED: "https://127.0.0.1:9", QUAV_TEST_UPDATE_PUBKEY: "none" };

function environment(home, extra = {}) {
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(home, "run"), ...quietFeed, ...extra };
  for (const key of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"]) delete env[key];
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return env;
}

// The real back end when it can serve; the stand-in otherwise.
async function chooseHost() {
  const candidates = [process.env.QUAVELIN, join(buildDir, "app", "quavelin")].filter(Boolean);
  for (const binary of candidates) {
    if (!existsSync(binary)) continue;
    const home = mkdtempSync(join(scratch, "quav-probe-"));
    for (const flags of [["--serve", "--test-controls"], ["--serve"]]) {
      const child = spawn(binary, flags, { env: environment(home), stdio: ["ignore", "pipe", "pipe"] });
      const address = await waitForAddress(child, 15000);
      await stopChild(child);
      if (address) {
        rmSync(home, { recursive: true, force: true });
        return { kind: `quavelin ${flags.join(" ")}`, command: binary, flags, testControls: flags.includes("--test-controls") };
      }
    }
    rmSync(home, { recursive: true, force: true });
  }
  return { kind: "stand-in host", command: process.execPath, flags: [join(here, "stand-in-host.mjs"), dist], testControls: true };
}

async function main() {
  mkdirSync(artifacts, { recursive: true });
  const host = await chooseHost();
  if (host.kind === "stand-in host" && !existsSync(join(dist, "index.html"))) {
    const built = spawnSync("npx", ["--no-install", "vite", "build", "--logLevel", "warn"], { cwd: frontend, stdio: "inherit" });
    if (built.status !== 0) {
      console.log("FAILED: the front end builds");
      console.log("0 passed, 1 failed");
      process.exit(1);
    }
  }
  console.log(`browser tests against the ${host.kind}`);
  const running = new Set();

  const context = {
    artifacts,
    skip(reason) {
      throw new Skip(reason);
    },
    testControls: host.testControls,
    realHost: host.kind !== "stand-in host",
    // A temporary HOME that one test may start the host in several times; `answered` makes it
    // the HOME of a user who answered the consent question on an earlier start.
    newHome({ answered = false } = {}) {
      const home = mkdtempSync(join(scratch, "quav-home-"));
      running.add({ home });
      if (answered) {
        const config = join(home, ".config", "com.morlend.quavelin.desktop");
        mkdirSync(config, { recursive: true });
        writeFileSync(join(config, "sharing.json"), '{"asked":true,"errorReports":false,"usageStatistics":false,"id":null}\n');
      }
      return home;
    },
    // A private PulseAudio server with one null sink ("name key=value ..."), stopped after the test;
    // `env` points a host started with it at that server.
    async pulse(sink) {
      const root = mkdtempSync(join(scratch, "quav-pulse-"));
      const runtime = join(root, "pulse");
      mkdirSync(runtime, { recursive: true, mode: 0o700 });
      const env = { QUAV_AUDIO_BACKEND: "pulse", PULSE_RUNTIME_PATH: runtime, PULSE_SERVER: `unix:${join(runtime, "native")}` };
      const serverEnv = { ...process.env, ...env, HOME: root, XDG_RUNTIME_DIR: root };
      const args = ["-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--log-target=stderr"];
      args.push("-L", "module-native-protocol-unix", "-L", `module-null-sink norewinds=1 sink_name=${sink}`);
      let child;
      try {
        child = spawn("pulseaudio", args, { env: serverEnv, stdio: ["ignore", "ignore", "pipe"] });
      } catch {
        throw new Skip("pulseaudio can't be started");
      }
      running.add({ child, home: root });
      child.on("error", () => undefined);
      for (let i = 0; i < 100; i += 1) {
        if (spawnSync("pactl", ["info"], { env: serverEnv, stdio: "ignore" }).status === 0) return { env };
        if (child.exitCode !== null) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Skip("the private PulseAudio server did not start");
    },
    async start(home, paths = [], env = {}) {
      const child = spawn(host.command, [...host.flags, ...paths], {
        env: environment(home, env),
        stdio: ["ignore", "pipe", "pipe"],
      });
      let stderr = "";
      child.stderr.on("data", (chunk) => (stderr += chunk));
      const address = await waitForAddress(child, 20000);
      if (!address) throw new Error(`the host printed no address: ${stderr.slice(-2000)}`);
      const entry = { child };
      running.add(entry);
      const origin = new URL(address).origin;
      return {
        address,
        origin,
        stderr: () => stderr,
        async stop() {
          running.delete(entry);
          await stopChild(child);
        },
      };
    },
    async browser() {
      const profile = mkdtempSync(join(scratch, "quav-chromium-"));
      const browser = await chromium.launchPersistentContext(profile, {
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: browserArgs,
        viewport: { width: 1440, height: 900 },
        deviceScaleFactor: 1,
        colorScheme: "dark",
      });
      running.add({ browser, profile });
      return browser;
    },
  };

  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const [name, test] of tests) {
    // each test's time is printed so that a slow one is seen as the suite grows
    const began = Date.now();
    const took = () => `(${((Date.now() - began) / 1000).toFixed(1)} s)`;
    try {
      await test(context);
      passed += 1;
      console.log(`ok: ${name} ${took()}`);
    } catch (error) {
      if (error instanceof Skip) {
        skipped += 1;
        console.log(`skipped: ${name}: ${error.message}`);
        continue;
      }
      failed += 1;
      console.log(`FAILED: ${name} ${took()}: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}`);
      // what the page showed when the test failed, and what the application logged
      for (const entry of running) {
        const log = entry.home && join(entry.home, ".local", "share", "com.morlend.quavelin.desktop", "logs", "Quavelin.log");
        if (log && existsSync(log)) copyFileSync(log, join(artifacts, `failed-${failed}-Quavelin.log`));
        for (const [index, page] of (entry.browser?.pages() ?? []).entries()) {
          await page.screenshot({ path: join(artifacts, `failed-${failed}-${index}.png`) }).catch(() => undefined);
        }
      }
    } finally {
      for (const entry of [...running]) {
        running.delete(entry);
        if (entry.browser) await entry.browser.close().catch(() => undefined);
        if (entry.child) await stopChild(entry.child);
        if (entry.profile) rmSync(entry.profile, { recursive: true, force: true });
        if (entry.home) rmSync(entry.home, { recursive: true, force: true });
      }
    }
  }
  writeFileSync(join(artifacts, "frontend-e2e.txt"), `${host.kind}: ${passed} passed, ${failed} failed, ${skipped} skipped\n`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
  console.log(`FAILED: the browser tests ran: ${error instanceof Error ? error.stack : String(error)}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
});
