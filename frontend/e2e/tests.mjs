// What a person sees at start and in the shell's dialogs, in a real browser against the host.
/* global document, window, getComputedStyle -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { LogLevel, Settings, exporter, importer } from "@coderline/alphatab";
import { usageTests } from "./usage.mjs";

export class Skip extends Error {}

// Records what the page must never show: policy violations, console errors, uncaught errors.
// A command's rejection is an answer of the protocol (an HTTP 400 of /ipc/), which the browser
// itself notes as a failed load; those notes are not the page's errors.
export async function openPage(browser, address) {
  const page = browser.pages()[0] ?? (await browser.newPage());
  const problems = [];
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const from = message.location()?.url ?? "";
    if (from.includes("/ipc/") && message.text().startsWith("Failed to load resource")) return;
    problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      const list = (window.__violations ??= []);
      list.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  await page.goto(address);
  return { page, problems };
}

async function violations(page) {
  return page.evaluate(() => window.__violations ?? []);
}

export async function ipc(page, command, args = {}) {
  return page.evaluate(
    async ([name, body]) => {
      const response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      return { ok: response.ok, answer: await response.json() };
    },
    [command, args],
  );
}

// A command that must answer: its refusal fails the test with the host's words.
export async function must(page, command, args) {
  const { ok, answer } = await ipc(page, command, args);
  assert.ok(ok, `${command}: ${JSON.stringify(answer)}`);
  return answer;
}

export async function control(page, what, args) {
  const done = await page.evaluate(
    async ([path, body]) =>
      (
        await fetch(`/test/${path}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(body),
        })
      ).ok,
    [what, args],
  );
  assert.ok(done, `the host took the test control ${what}`);
}

// A menu item as the window's menu fires it. The page's subscriptions open after its first
// screen, and an item fired before them is lost, so this waits until the page listens to it.
export async function fireMenu(page, id, event = id) {
  await page.waitForFunction(
    async (name) => (await (await fetch("/test/state", { method: "POST", body: "{}" })).json()).listening.includes(name),
    event,
    { polling: 100, timeout: 15000 },
  );
  await control(page, "menu", { id });
}

const settle = (page) => page.waitForTimeout(400);

// The tuner screen's meter as the page shows it now.
async function meterShows(page) {
  return page.locator("[data-tuner-meter]").evaluate((meter) => ({
    shown: meter.getAttribute("data-shown"),
    tune: meter.getAttribute("data-tune"),
    letter: meter.querySelector("[data-note-letter]").textContent,
    sharp: meter.querySelector("[data-note-sharp]").textContent,
    frequency: meter.querySelector("[data-frequency]").textContent,
    cents: meter.querySelector("[data-cents]").textContent,
    needle: meter.querySelector("[data-needle]").getAttribute("transform"),
  }));
}

async function screenshots(page, artifacts, name) {
  for (const [width, height] of [
    [960, 600],
    [1920, 1080],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(artifacts, `${name}-${width}x${height}.png`) });
  }
}

const scriptedState = {
  access: "allowed",
  devices: [
    { id: "pulse:desk", name: "Desk Microphone" },
    { id: "pulse:usb", name: "USB Audio Interface" },
  ],
  chosen: null,
  heard: { id: "pulse:desk", name: "Desk Microphone" },
  missing: null,
  failed: false,
};

// Answers the tuner commands in the page itself, so the screen's layout can be seen on any host.
async function scriptTuner(page, state) {
  const answer = (body) => (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
  await page.route("**/ipc/tuner_start", answer(state));
  await page.route("**/ipc/tuner_stop", answer(null));
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__quavEmit(e, p), [event, payload]);

// An alphaTex text written as a real .gp file by alphaTab's exporter; answers the file's path.
export function writeAlphaTex(tex, path) {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  writeFileSync(path, new exporter.Gp7Exporter().export(importer.ScoreLoader.loadAlphaTex(tex, settings), settings));
  return path;
}

// A folder of real .gp files made with alphaTab's exporter, and one file that only looks like one.
export function writeTabFolder(folder) {
  mkdirSync(folder, { recursive: true });
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const files = {};
  for (const [name, title] of [
    ["2 Second.gp", "Second Song"],
    ["10 Tenth.gp", "Tenth Song"],
  ]) {
    const score = importer.ScoreLoader.loadAlphaTex(`\\title "${title}" \\artist "The Band" . 0.6.4 3.5.4 2.4.2`, settings);
    const bytes = new exporter.Gp7Exporter().export(score, settings);
    writeFileSync(join(folder, name), bytes);
    files[title] = join(folder, name);
  }
  writeFileSync(join(folder, "1 Broken.gp"), "not a tab at all");
  return files;
}

async function readTabBytes(page, id) {
  return page.evaluate(async (tab) => {
    const response = await fetch("/ipc/library_read_tab", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ id: tab }),
    });
    return Array.from(new Uint8Array(await response.arrayBuffer()));
  }, id);
}

export const tests = [
  [
    "a first start greets with the welcome dialog over Today, with no policy violation and no console error",
    async (t) => {
      const host = await t.start(t.newHome());
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.getByRole("dialog", { name: "Welcome to Quavelin" }).waitFor();
      await page.locator('[data-screen="today"]').waitFor({ state: "attached" });
      assert.equal(new URL(page.url()).hash, "#/today");
      await page.waitForTimeout(1200); // the welcome animations settle
      await page.screenshot({ path: join(t.artifacts, "welcome.png") });
      assert.deepEqual(await violations(page), []);
      assert.deepEqual(problems, []);
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, "rgb(28, 28, 30)");
    },
  ],
  [
    "a start after the consent answer boots to Today with no policy violation and no console error",
    async (t) => {
      const host = await t.start(t.newHome({ answered: true }));
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      await page.getByRole("complementary", { name: "Sidebar" }).waitFor();
      await page.waitForTimeout(800); // the cards' entry animations settle
      assert.equal(await page.getByRole("dialog").count(), 0);
      assert.equal(await page.getByRole("link", { name: "Today" }).getAttribute("aria-current"), "page");
      await page.screenshot({ path: join(t.artifacts, "today.png") });
      assert.deepEqual(await violations(page), []);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "the consent answers are stored and survive a restart",
    async (t) => {
      const home = t.newHome();
      let host = await t.start(home);
      const browser = await t.browser();
      let { page } = await openPage(browser, host.address);
      const welcome = page.getByRole("dialog", { name: "Welcome to Quavelin" });
      await welcome.waitFor();
      await page.getByRole("button", { name: "Choose…" }).click();
      await page.getByRole("switch", { name: "Send usage statistics" }).click();
      await page.getByRole("button", { name: "Let’s Rock" }).click();
      await settle(page);
      await welcome.waitFor({ state: "detached" });
      const kept = await ipc(page, "sharing_state");
      assert.deepEqual(kept.answer, { available: true, asked: true, errorReports: false, usageStatistics: true });
      await host.stop();

      host = await t.start(home);
      ({ page } = await openPage(browser, host.address));
      await page.locator('[data-screen="today"]').waitFor();
      await settle(page);
      assert.equal(await page.getByRole("dialog", { name: "Welcome to Quavelin" }).count(), 0);
      await page.getByRole("button", { name: "Settings" }).click();
      const settings = page.getByRole("dialog", { name: "Settings" });
      await settings.waitFor();
      assert.equal(await settings.getByRole("switch", { name: "Send usage statistics" }).getAttribute("aria-checked"), "true");
      assert.equal(await settings.getByRole("switch", { name: "Send error reports" }).getAttribute("aria-checked"), "false");
    },
  ],
  [
    "a reload keeps the route while a fresh start shows Today",
    async (t) => {
      const host = await t.start(t.newHome({ answered: true }));
      const browser = await t.browser();
      const { page } = await openPage(browser, host.address);
      await page.getByRole("link", { name: "Tabs" }).click();
      await page.locator('[data-screen="tabs"]').waitFor();
      await page.evaluate(() => (window.location.hash = "#/tabs/42"));
      await page.reload();
      await page.locator('[data-screen="tabs"]').waitFor();
      assert.equal(new URL(page.url()).hash, "#/tabs/42");

      const fresh = await browser.newPage();
      await fresh.goto(`${host.origin}/#/tabs/42`);
      await fresh.locator('[data-screen="today"]').waitFor();
      assert.equal(new URL(fresh.url()).hash, "#/today");
    },
  ],
  [
    "paths named on the command line reach the open-with question once",
    async (t) => {
      const home = t.newHome({ answered: true });
      const path = join(home, "Songs", "Blackbird.gp5");
      const host = await t.start(home, [path]);
      const { page } = await openPage(await t.browser(), host.address);
      const question = page.getByRole("dialog", { name: "Blackbird.gp5" });
      await question.waitFor();
      await settle(page);
      await page.keyboard.press("Escape");
      await question.waitFor({ state: "detached" });
      await page.reload();
      await page.locator('[data-screen="today"]').waitFor();
      await settle(page);
      assert.equal(await page.getByRole("dialog").count(), 0);
      if (t.testControls) {
        await control(page, "second-instance", { args: [join(home, "Riff.gp")], cwd: home });
        await page.getByRole("dialog", { name: "Riff.gp" }).waitFor();
      }
    },
  ],
  [
    "menu events reach their dialogs",
    async (t) => {
      if (!t.testControls) t.skip("the host was started without its test controls, which fire menu items");
      const host = await t.start(t.newHome({ answered: true }));
      const { page } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const settings = page.getByRole("dialog", { name: "Settings" });
      // the page subscribes to menu events just after its first screen shows: fired once it listens
      await fireMenu(page, "settings", "open-settings");
      await settings.waitFor();
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "detached" });
      await fireMenu(page, "menu-request-feature");
      await page.getByRole("dialog", { name: "Request a Feature" }).waitFor();
      await page.keyboard.press("Escape");
      await fireMenu(page, "toggle-sidebar");
      await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
    },
  ],
  [
    "the settings dialog shows its rows",
    async (t) => {
      const host = await t.start(t.newHome({ answered: true }));
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const output = await ipc(page, "audio_output");
      await page.getByRole("button", { name: "Settings" }).click();
      const settings = page.getByRole("dialog", { name: "Settings" });
      await settings.waitFor();
      await settings.getByRole("heading", { name: "About" }).waitFor();
      const audioRows = output.ok ? ["Output device", "Latency"] : ["Output device"];
      if (output.ok) {
        await settings.getByRole("combobox", { name: "Output device" }).waitFor();
        assert.match(
          await settings.getByRole("combobox", { name: "Latency" }).innerText(),
          /samples · \d+\.\d ms|Set by the system/,
        );
      } else {
        // without an output the box says why, in place of the lists
        await settings.getByText(String(output.answer), { exact: true }).waitFor();
      }
      await settings.getByRole("switch", { name: "Send error reports" }).waitFor();
      const rows = await settings.locator("[data-row]").evaluateAll((nodes) => nodes.map((n) => n.getAttribute("data-row")));
      assert.deepEqual(rows, [
        ...audioRows,
        "Show keyboard shortcuts",
        "Send error reports",
        "Send usage statistics",
        "Licenses",
      ]);
      await settle(page);
      await page.screenshot({ path: join(t.artifacts, "settings.png") });
      assert.deepEqual(await violations(page), []);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "on a device whose buffer is none of the offered sizes, settings name it and the chosen size, with the focus on the first control",
    async (t) => {
      if (!t.realHost) t.skip("the stand-in host has no audio output");
      const pulse = await t.pulse("odd rate=44100");
      const host = await t.start(t.newHome({ answered: true }), [], pulse.env);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      const output = await ipc(page, "audio_output");
      assert.ok(output.ok, `the output opened: ${JSON.stringify(output.answer)}`);
      const { bufferFrames, bufferChoices, sampleRate } = output.answer;
      assert.ok(bufferChoices.length > 0 && !bufferChoices.includes(bufferFrames), JSON.stringify(output.answer));
      const form = (frames) => `${frames} samples · ${((frames / sampleRate) * 1000).toFixed(1)} ms`;

      await page.getByRole("button", { name: "Settings" }).click();
      const settings = page.getByRole("dialog", { name: "Settings" });
      const latency = settings.getByRole("combobox", { name: "Latency" });
      await latency.waitFor();
      await settle(page);
      assert.equal(await latency.innerText(), form(bufferFrames));
      const focused = await page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
      assert.equal(focused, "Output device");

      await latency.click();
      const first = bufferChoices[0];
      await page.getByRole("option", { name: form(first) }).click();
      await settle(page);
      const now = (await ipc(page, "audio_output")).answer.bufferFrames;
      assert.equal(await latency.innerText(), form(now));
      const note = settings.locator('[data-note="Latency"]');
      if (now === first) assert.equal(await note.count(), 0);
      else assert.equal(await note.innerText(), `Chosen: ${form(first)}; the device runs ${form(now)}`);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "the licences page opens from the settings and lists the shipped software",
    async (t) => {
      const host = await t.start(t.newHome({ answered: true }));
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Show" }).click();
      const software = page.getByRole("region", { name: "Software" });
      await software.waitFor();
      assert.equal(new URL(page.url()).hash, "#/licences");
      await page.getByRole("region", { name: "Sounds" }).waitFor();
      const react = software.getByRole("button", { name: /^react \d/ });
      await react.click();
      await software.locator("pre").first().waitFor();
      assert.match(await software.locator("pre").first().innerText(), /MIT License|Permission is hereby granted/);
      await page.screenshot({ path: join(t.artifacts, "licences.png") });
      assert.deepEqual(await violations(page), []);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "the tuner screen lays out the meter, the input picker and the tunings for a scripted tuner",
    async (t) => {
      const host = await t.start(t.newHome({ answered: true }));
      const { page, problems } = await openPage(await t.browser(), host.address);
      await scriptTuner(page, scriptedState);
      await page.getByRole("link", { name: "Tuner" }).click();
      await page.locator('[data-screen="tuner"]').waitFor();
      await page.getByRole("combobox", { name: "Input" }).waitFor();
      assert.equal(await page.getByRole("combobox", { name: "Input" }).innerText(), "Desk Microphone");
      await page.getByRole("region", { name: "Guitar", exact: true }).waitFor();
      await screenshots(page, t.artifacts, "tuner-empty");
      await emit(page, "tuner-reading", { hz: 445 });
      await page.waitForTimeout(200);
      const heard = await meterShows(page);
      assert.deepEqual(
        { ...heard, needle: undefined },
        { shown: "live", tune: "off", letter: "A", sharp: "", frequency: "Hz 445", cents: "+20 Cents", needle: undefined },
      );
      assert.equal(heard.needle, "rotate(35.21 190 208)");
      await screenshots(page, t.artifacts, "tuner-note");
      await emit(page, "tuner-state", { ...scriptedState, access: "denied", heard: null });
      await page.getByText("Quavelin can’t hear your guitar").waitFor();
      await screenshots(page, t.artifacts, "tuner-denied");
      assert.deepEqual(await violations(page), []);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "the tuner screen shows the note and needle for the null input's tone",
    async (t) => {
      const tone = { QUAV_AUDIO_BACKEND: "null", QUAV_NULL_INPUT: "tone:110" };
      const host = await t.start(t.newHome({ answered: true }), [], tone);
      const { page, problems } = await openPage(await t.browser(), host.address);
      const started = page.waitForResponse((r) => new URL(r.url()).pathname === "/ipc/tuner_start");
      await page.getByRole("link", { name: "Tuner" }).click();
      const answer = await started;
      if (!answer.ok()) t.skip(`tuner_start answers ${await answer.text()}`);
      await page.locator('[data-tuner-meter][data-shown="live"]').waitFor({ timeout: 10000 });
      const heard = await meterShows(page);
      assert.equal(heard.letter, "A");
      assert.equal(heard.sharp, "");
      assert.equal(heard.frequency, "Hz 110");
      assert.equal(heard.tune, "in");
      const angle = Number(/^rotate\((-?[\d.]+) 190 208\)$/.exec(heard.needle)?.[1]);
      assert.ok(Math.abs(angle) < 9, `the needle stands near upright: ${heard.needle}`);
      // the input heard comes with the next "tuner-state", which may follow the first reading
      const input = page.getByRole("combobox", { name: "Input" });
      await input.filter({ hasText: "Null input" }).waitFor({ timeout: 5000 });
      await input.click();
      await page.getByRole("option", { name: "Null input" }).waitFor();
      await page.keyboard.press("Escape");
      await screenshots(page, t.artifacts, "tuner-tone");
      assert.deepEqual(await violations(page), []);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "importing a folder of tabs adds them to the library, reports the refused file and reads each back whole",
    async (t) => {
      if (!t.testControls) t.skip("the host was started without its test controls, which answer the folder dialog");
      const home = t.newHome({ answered: true });
      const folder = join(home, "Music", "Live Set");
      const files = writeTabFolder(folder);
      const host = await t.start(home);
      const { page, problems } = await openPage(await t.browser(), host.address);
      await page.locator('[data-screen="today"]').waitFor();
      await control(page, "dialog", { paths: [folder] });
      await fireMenu(page, "menu-import-tab-folder");
      const report = page.getByRole("dialog", { name: "“1 Broken.gp” isn’t a Guitar Pro file Quavelin can read." });
      await report.waitFor({ timeout: 20000 });
      await page.screenshot({ path: join(t.artifacts, "tab-import-report.png") });
      await report.getByRole("button", { name: "OK" }).click();
      await report.waitFor({ state: "detached" });

      const { answer } = await ipc(page, "library_tabs");
      assert.deepEqual(
        answer.folders.map((f) => f.name),
        ["Live Set"],
      );
      assert.deepEqual(answer.tabs.map((tab) => [tab.title, tab.artist, tab.fileName]).sort(), [
        ["Second Song", "The Band", "2 Second.gp"],
        ["Tenth Song", "The Band", "10 Tenth.gp"],
      ]);
      for (const tab of answer.tabs) {
        assert.equal(tab.folderId, answer.folders[0].id);
        assert.deepEqual(await readTabBytes(page, tab.id), Array.from(readFileSync(files[tab.title])));
      }
      // the first file in number order was imported last and is the one opened
      const second = answer.tabs.find((tab) => tab.title === "Second Song");
      assert.equal(new URL(page.url()).hash, `#/tabs/${second.id}`);
      assert.deepEqual(await violations(page), []);
      assert.deepEqual(problems, []);
    },
  ],
  ...usageTests,
];
