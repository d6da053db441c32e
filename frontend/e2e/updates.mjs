// Updates and What's New end to end: a loopback HTTPS update feed with a CA of its own and
// executables signed by the test; the owed notes after the consent answer, the menu's What's New
// and Check for Updates, the restart item, and the sidebar in both modes.
/* global document -- used inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { makeKey } from "./minisign.mjs";
import { fireMenu } from "./tests.mjs";
import { testCertificates } from "./usage.mjs";

const ident = "com.morlend.quavelin.desktop";
const shots = (t) => {
  const dir = join(t.artifacts, "updates");
  mkdirSync(dir, { recursive: true });
  return dir;
};

// The feed: a manifest announcing `next`, its executable, and notes for 0.8.0 and 0.9.0.
async function updateFeed({ next = "0.9.1" } = {}) {
  const certificates = testCertificates();
  const key = makeKey();
  const executable = Buffer.from("#!/bin/sh\necho the next version\n");
  const requests = [];
  const notes = {
    "0.8.0": "# 0.8.0\n- New: the tuner listens in the background\n- Fixed: a loop that skipped its last bar",
    "0.9.0":
      "# 0.9.0\n\n- New: What's New shows what changed\n- Better: the sidebar collapses smoothly\n- Fixed: the metronome's first click\n- Thanks for playing!",
  };
  const server = createServer({ key: certificates.key, cert: certificates.cert }, (request, response) => {
    requests.push(request.url);
    const base = `https://127.0.0.1:${server.address().port}`;
    const send = (status, body, type = "application/json") => {
      response.writeHead(status, { "Content-Type": type });
      response.end(body);
    };
    if (request.url.startsWith("/latest.json?"))
      return send(
        200,
        JSON.stringify({
          version: next,
          builds: { "linux-x86_64": { executable: `${base}/files/quavelin-${next}`, signature: key.signFor(executable, next) } },
        }),
      );
    if (request.url === `/files/quavelin-${next}`) return send(200, executable, "application/octet-stream");
    if (request.url === "/notes/index.json") return send(200, JSON.stringify(Object.keys(notes)));
    const note = /^\/notes\/(.+)\.md$/.exec(request.url);
    if (note && notes[note[1]]) return send(200, notes[note[1]], "text/markdown");
    send(404, "");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    env: {
      QUAV_TEST_UPDATE_FEED: `https://127.0.0.1:${server.address().port}`,
      QUAV_TEST_UPDATE_PUBKEY: key.pubkey,
      QUAV_TEST_CA: certificates.ca,
    },
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

async function withFeed(t, options, body) {
  if (!t.realHost || !t.testControls) t.skip("needs quavelin --serve --test-controls");
  const feed = await updateFeed(options);
  try {
    await body(feed);
  } finally {
    await feed.close();
  }
}

async function openPage(t, home, feed) {
  const host = await t.start(home, [], feed.env);
  const browser = await t.browser();
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(host.address);
  await page.locator('[data-screen="today"]').waitFor({ state: "attached" });
  return { host, browser, page };
}

export const updatesTests = [
  [
    "owed notes open once, after the consent answer, and closing them writes the seen file",
    (t) =>
      withFeed(t, { next: "0.9.0" }, async (feed) => {
        const home = t.newHome();
        const config = join(home, ".config", ident);
        // An earlier run that checked for updates but recorded no notes: everything up to now is owed.
        mkdirSync(config, { recursive: true });
        writeFileSync(join(config, "update-checked.json"), '{"answered":"2025-01-27","week":"2025-W05","month":"2025-01"}\n');
        const run = await openPage(t, home, feed);
        const { page } = run;
        await page.getByRole("dialog", { name: "Welcome to Quavelin" }).waitFor();
        await page.waitForTimeout(800);
        assert.equal(await page.getByRole("dialog", { name: /What's New/ }).count(), 0, "no notes over the consent question");
        await page.keyboard.press("Escape"); // declines, and answers the question
        const notes = page.getByRole("dialog", { name: "What's New in Quavelin 0.9.0" });
        await notes.waitFor();
        const text = await notes.innerText();
        for (const line of [
          "What's New shows what changed",
          "the sidebar collapses smoothly",
          "the tuner listens in the background",
          "Thanks for playing!",
        ])
          assert.ok(text.includes(line), `the notes show "${line}"`);
        assert.ok(!text.includes("# 0.9.0"), "headings are not items");
        await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Changes", null, {
          timeout: 3000,
        });
        await page.waitForTimeout(400); // the opening motion
        await page.screenshot({ path: join(shots(t), "whats-new-1440x900.png") });
        await page.keyboard.press("Enter"); // on the Changes group: acts as “Let’s Rock”
        await notes.waitFor({ state: "detached" });
        assert.equal(readFileSync(join(config, "whats-new-seen.json"), "utf8"), '{"version":"0.9.0"}\n');
        await page.reload();
        await page.locator('[data-screen="today"]').waitFor({ state: "attached" });
        await page.waitForTimeout(1000);
        assert.equal(await page.getByRole("dialog", { name: /What's New/ }).count(), 0, "shown once");
        await run.host.stop();
      }),
  ],
  [
    "Check for Updates finds, verifies and keeps the update; the sidebar then offers the restart",
    (t) =>
      withFeed(t, {}, async (feed) => {
        const home = t.newHome({ answered: true });
        const { page, host } = await openPage(t, home, feed);
        await fireMenu(page, "menu-check-for-updates");
        // The restart prompt takes over from the check's dialog once the update is kept.
        const prompt = page.getByRole("alertdialog", { name: "Quavelin 0.9.1 is ready" });
        await prompt.waitFor({ timeout: 15000 });
        assert.ok(feed.requests.some((r) => r.startsWith("/latest.json?first&week&month&os=linux&arch=x86_64&v=0.9.0")));
        const kept = join(home, ".cache", ident, "update");
        assert.ok(existsSync(join(kept, "setup")) && existsSync(join(kept, "update.json")), "the update is kept");
        await page.getByRole("button", { name: "Not Now" }).click();
        await prompt.waitFor({ state: "detached" });
        const item = page.getByRole("button", { name: /Restart to Update/ });
        await item.waitFor();
        assert.match(await item.innerText(), /Version 0\.9\.1/);
        const dir = shots(t);
        await page.mouse.move(900, 450);
        await page.screenshot({ path: join(dir, "sidebar-expanded-1440x900.png") });
        // Collapse from the keyboard: the header's control is the first stop.
        await page.getByRole("button", { name: "Collapse sidebar" }).focus();
        await page.keyboard.press("Enter");
        await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
        await page.waitForTimeout(400);
        await page.getByRole("button", { name: "Restart to Update" }).hover();
        await page.locator('[data-slot="tooltip-content"]').filter({ hasText: "Restart to Update" }).waitFor();
        await page.screenshot({ path: join(dir, "sidebar-collapsed-1440x900.png") });
        await page.setViewportSize({ width: 960, height: 600 });
        await page.getByRole("link", { name: "Tabs" }).hover();
        await page.locator('[data-slot="tooltip-content"]').filter({ hasText: "Tabs" }).waitFor();
        await page.screenshot({ path: join(dir, "sidebar-collapsed-960x600.png") });
        await page.getByRole("button", { name: "Expand sidebar" }).focus();
        await page.keyboard.press("Enter");
        await page.getByRole("button", { name: "Collapse sidebar" }).waitFor();
        await page.waitForTimeout(400);
        await page.mouse.move(900, 450);
        await page.screenshot({ path: join(dir, "sidebar-expanded-960x600.png") });
        await host.stop();
      }),
  ],
  [
    "the menu's What's New shows the running version's notes",
    (t) =>
      withFeed(t, { next: "0.9.0" }, async (feed) => {
        const home = t.newHome({ answered: true });
        const { page, host } = await openPage(t, home, feed);
        await page.waitForTimeout(500);
        await fireMenu(page, "menu-whats-new");
        const notes = page.getByRole("dialog", { name: "What's New in Quavelin 0.9.0" });
        await notes.waitFor();
        await page.getByText("the metronome's first click").waitFor();
        assert.ok(!(await notes.innerText()).includes("the tuner listens"), "only the running version's notes");
        await page.setViewportSize({ width: 960, height: 600 });
        await page.screenshot({ path: join(shots(t), "whats-new-help-960x600.png") });
        await page.getByRole("button", { name: "Let’s Rock" }).click();
        await notes.waitFor({ state: "detached" });
        await host.stop();
      }),
  ],
];
