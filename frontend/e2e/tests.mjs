// What a person sees at start and in the shell's dialogs, in a real browser against the host.
/* global document, window, getComputedStyle -- read inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { join } from "node:path";

export class Skip extends Error {}

const notAvailable = "not available in this build";

// Records what the page must never show: policy violations, console errors, uncaught errors.
// A command's rejection is an answer of the protocol (an HTTP 400 of /ipc/), which the browser
// itself notes as a failed load; those notes are not the page's errors.
async function openPage(browser, address) {
  const page = browser.pages()[0] ?? (await browser.newPage());
  const problems = [];
  const unavailable = new Set();
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const from = message.location()?.url ?? "";
    if (from.includes("/ipc/") && message.text().startsWith("Failed to load resource")) return;
    problems.push(`console: ${message.text()}`);
  });
  page.on("response", async (response) => {
    const url = new URL(response.url());
    if (!url.pathname.startsWith("/ipc/") || response.status() < 400) return;
    const body = await response.json().catch(() => null);
    if (body === notAvailable) unavailable.add(decodeURIComponent(url.pathname.slice(5)));
  });
  page.unavailable = unavailable;
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      const list = (window.__violations ??= []);
      list.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  await page.goto(address);
  return { page, problems, unavailable };
}

async function violations(page) {
  return page.evaluate(() => window.__violations ?? []);
}

async function ipc(page, command, args = {}) {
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

async function control(page, what, args) {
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

const settle = (page) => page.waitForTimeout(400);

function skipWhenUnavailable(t, unavailable, command) {
  if (unavailable.has(command)) t.skip(`the back end answers ${command} with "${notAvailable}"`);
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
      await page.getByRole("navigation", { name: "Sidebar" }).waitFor();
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
      let { page, unavailable } = await openPage(browser, host.address);
      const welcome = page.getByRole("dialog", { name: "Welcome to Quavelin" });
      await welcome.waitFor();
      await page.getByRole("button", { name: "Choose…" }).click();
      await page.getByRole("switch", { name: "Send usage statistics" }).click();
      await page.getByRole("button", { name: "Let’s Rock" }).click();
      await settle(page);
      skipWhenUnavailable(t, unavailable, "sharing_answer");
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
      await control(page, "menu", { id: "settings" });
      const settings = page.getByRole("dialog", { name: "Settings" });
      await settings.waitFor();
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "detached" });
      await control(page, "menu", { id: "menu-request-feature" });
      await page.getByRole("dialog", { name: "Request a Feature" }).waitFor();
      await page.keyboard.press("Escape");
      await control(page, "menu", { id: "toggle-sidebar" });
      await page.getByRole("button", { name: "Expand Sidebar" }).waitFor();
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
];
