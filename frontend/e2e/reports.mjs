// Problem reports end to end: a page error kept and posted as an exception event, the report
// dialog's preview and send with the open tab attached through the upload relay, feature
// requests, each failure's sentence, and the crash variant. One loopback HTTPS server, with a CA
// of the test's own, plays the analytics service, the maker's API and the relay.
/* global window -- used inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { LogLevel, Settings, exporter, importer } from "@coderline/alphatab";
import { fireMenu, ipc, must } from "./tests.mjs";
import { testCertificates } from "./usage.mjs";

const configOf = (home) => join(home, ".config", "com.morlend.quavelin.desktop");
const logsOf = (home) => join(home, ".local", "share", "com.morlend.quavelin.desktop", "logs");
const analyticsId = "0123456789abcdef0123456789abcdef";

export function consent(home, errorReports) {
  mkdirSync(configOf(home), { recursive: true });
  writeFileSync(
    join(configOf(home), "sharing.json"),
    JSON.stringify({ asked: true, errorReports, usageStatistics: false, id: errorReports ? analyticsId : null }),
  );
}

// Every request is kept; `answer` decides the status and body per path.
async function services(certificates) {
  const received = [];
  let answer = () => [201, "{}"];
  const server = createServer({ key: certificates.key, cert: certificates.cert }, (request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      const entry = { path: request.url, type: request.headers["content-type"] ?? "", body };
      received.push(entry);
      const [status, text] = answer(entry, origin);
      response.writeHead(status, { "Content-Type": "application/json" });
      response.end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  return {
    origin,
    received,
    answerWith(fn) {
      answer = fn;
    },
    to: (path) => received.filter((entry) => entry.path === path),
    async waitFor(path, count, ms = 15000) {
      for (let waited = 0; received.filter((e) => e.path === path).length < count && waited < ms; waited += 100)
        await new Promise((resolve) => setTimeout(resolve, 100));
      return received.filter((e) => e.path === path);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The maker's API hands out an upload slot on the relay, which takes the file.
export function acceptUploads(service) {
  service.answerWith((entry, origin) => {
    if (entry.path === "/reports/uploads")
      return [201, JSON.stringify({ url: `${origin}/relay/put`, fields: { key: "up/1", policy: "p" }, key: "up/1" })];
    if (entry.path === "/relay/put") return [204, ""];
    return [201, "{}"];
  });
}

export async function withServices(t, body) {
  if (!t.realHost || !t.testControls) t.skip("needs quavelin --serve --test-controls");
  const certificates = testCertificates();
  const service = await services(certificates);
  try {
    await body(service, certificates);
  } finally {
    await service.close();
    rmSync(certificates.dir, { recursive: true, force: true });
  }
}

export async function openRun(t, home, service, certificates, size = { width: 1440, height: 900 }) {
  const host = await t.start(home, [], {
    QUAV_TEST_ANALYTICS: service.origin,
    QUAV_TEST_ANALYTICS_KEY: "phc_e2e",
    QUAV_TEST_MAKER_API: service.origin,
    QUAV_TEST_CA: certificates.ca,
  });
  const browser = await t.browser();
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.setViewportSize(size);
  await page.goto(host.address);
  await page.locator('[data-screen="today"]').waitFor({ state: "attached" });
  return { host, browser, page };
}

export function writeTab(home) {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  const score = importer.ScoreLoader.loadAlphaTex(`\\title "Report Song" \\artist "The Band" . 0.6.4 3.5.4 2.4.2`, settings);
  const path = join(home, "Report Song.gp");
  writeFileSync(path, new exporter.Gp7Exporter().export(score, settings));
  return path;
}

/** The tab of `writeTab`, imported as "Report Song": its library record. */
export const importReportSong = (page, home) =>
  must(page, "library_import_tab", { path: writeTab(home), title: "Report Song", artist: "", folderId: null });

const shot = (page, t, name) => page.screenshot({ path: join(t.artifacts, "reports", `${name}.png`) });

function waitingReports(home) {
  try {
    return readdirSync(join(configOf(home), "error-reports-waiting")).filter((name) => name.endsWith(".json"));
  } catch {
    return [];
  }
}

export const reportsTests = [
  [
    "an error thrown in the page is kept as a waiting report and posted as an exception event",
    (t) =>
      withServices(t, async (service, certificates) => {
        const home = t.newHome();
        consent(home, true);
        // The service is down for the first error: it stays waiting.
        service.answerWith((entry) => (entry.path === "/i/v0/e/" ? [503, "{}"] : [201, "{}"]));
        const run = await openRun(t, home, service, certificates);
        await fireMenu(run.page, "dev-interface-error");
        await service.waitFor("/i/v0/e/", 1);
        for (let i = 0; i < 50 && waitingReports(home).length === 0; i++) await run.page.waitForTimeout(100);
        const waiting = waitingReports(home);
        assert.equal(waiting.length, 1, "one report waits");
        const kept = JSON.parse(readFileSync(join(configOf(home), "error-reports-waiting", waiting[0]), "utf8"));
        assert.equal(kept.failure.kind, "interface");
        assert.equal(kept.failure.name, "Error");
        assert.equal(kept.failure.message, "Develop › Interface Error (test)");
        // The next error's report goes out with the one that waited, oldest first.
        service.answerWith(() => [200, "{}"]);
        await run.page.evaluate(() => setTimeout(() => Promise.reject(new RangeError("second e2e error")), 0));
        const events = await service.waitFor("/i/v0/e/", 3);
        const sent = events.slice(1).map((entry) => JSON.parse(entry.body.toString("utf8")));
        assert.equal(sent.length, 2);
        assert.deepEqual(
          sent.map((event) => event.properties.$exception_list[0].type),
          ["Error", "RangeError"],
        );
        for (const event of sent) {
          assert.equal(event.event, "$exception");
          assert.equal(event.distinct_id, analyticsId);
          assert.equal(event.api_key, "phc_e2e");
        }
        assert.equal(sent[1].properties.$exception_list[0].mechanism.type, "onunhandledrejection");
        const frames = sent[0].properties.$exception_list[0].stacktrace.frames;
        assert.ok(
          frames.length > 0 && frames.some((frame) => /^[0-9a-f-]{36}$/.test(frame.chunk_id ?? "")),
          JSON.stringify(frames),
        );
        assert.deepEqual(waitingReports(home), []);
        await run.host.stop();
      }),
  ],
  [
    "Report a Problem previews and sends with the open tab attached, Request a Feature sends",
    (t) =>
      withServices(t, async (service, certificates) => {
        const home = t.newHome();
        consent(home, false);
        acceptUploads(service);
        const run = await openRun(t, home, service, certificates);
        const { page } = run;
        const imported = await importReportSong(page, home);
        await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), imported.id);
        await page.locator('[data-screen="tabs"]').waitFor({ state: "attached" });
        await page.waitForTimeout(800);
        await page.getByRole("button", { name: "Report a Problem" }).first().click();
        const dialog = page.getByRole("dialog", { name: "Report a Problem" });
        await dialog.waitFor();
        const attach = dialog.getByText("Attach the open tab: Report Song");
        await attach.waitFor();
        const send = dialog.getByRole("button", { name: "Send" });
        assert.equal(await send.isDisabled(), true, "no description, no send");
        await dialog.getByLabel("What happened?").fill("The cursor stopped.");
        await page.keyboard.press("Tab");
        await dialog.getByRole("button", { name: "What is sent" }).click();
        const preview = dialog.locator("[data-report-preview]");
        await preview.getByText('"description": "The cursor stopped."', { exact: false }).waitFor();
        const previewText = await preview.textContent();
        assert.match(previewText, /"kind": "tab"/);
        assert.doesNotMatch(previewText, /"file":/);
        await shot(page, t, "report-problem-1440x900");
        await page.setViewportSize({ width: 960, height: 600 });
        await shot(page, t, "report-problem-960x600");
        await page.setViewportSize({ width: 1440, height: 900 });
        await send.click();
        await page.getByText("Report sent - thank you").waitFor();
        await dialog.waitFor({ state: "detached" });
        const [slot] = service.to("/reports/uploads");
        assert.equal(JSON.parse(slot.body.toString("utf8")).name, "Report Song.gp");
        const [upload] = service.to("/relay/put");
        const boundary = upload.type.replace("multipart/form-data; boundary=", "");
        assert.match(boundary, /^quavelin-[0-9a-f]{32}$/);
        const tabBytes = readFileSync(join(home, "Report Song.gp"));
        assert.ok(upload.body.includes(tabBytes), "the tab's bytes go up whole");
        assert.ok(
          upload.body
            .toString("latin1")
            .startsWith(`--${boundary}\r\nContent-Disposition: form-data; name="key"\r\n\r\nup/1\r\n`),
        );
        const report = JSON.parse(service.to("/reports")[0].body.toString("utf8"));
        assert.deepEqual(report.file, { key: "up/1", name: "Report Song.gp", bytes: tabBytes.length });
        assert.equal(report.open.kind, "tab");
        assert.equal(report.description, "The cursor stopped.");

        // Request a Feature, from the Help menu, from the keyboard.
        const feature = page.getByRole("dialog", { name: "Request a Feature" });
        await fireMenu(page, "menu-request-feature");
        await feature.waitFor();
        await page.keyboard.type("A looper.");
        await shot(page, t, "request-feature-1440x900");
        await feature.getByRole("button", { name: "Send" }).click();
        await page.getByText("Request sent - thank you").waitFor();
        const request = JSON.parse(service.to("/feature-requests")[0].body.toString("utf8"));
        assert.equal(request.description, "A looper.");
        assert.equal(request.installation, report.installation);
        await run.host.stop();
      }),
  ],
  [
    "each failure of a send shows its sentence",
    (t) =>
      withServices(t, async (service, certificates) => {
        const home = t.newHome();
        consent(home, false);
        const run = await openRun(t, home, service, certificates, { width: 960, height: 600 });
        const { page } = run;
        const feature = page.getByRole("dialog", { name: "Request a Feature" });
        await fireMenu(page, "menu-request-feature");
        await feature.waitFor();
        await feature.getByLabel("What should Quavelin be able to do?").fill("Something");
        const cases = [
          [500, "{}", "Quavelin could not reach its server. Check your connection and try again."],
          [429, '{"error":"limit"}', "Too many requests today. Please try again tomorrow."],
          [413, "", "The request is too large to send."],
          [400, '{"error":"Please write a little more."}', "Please write a little more."],
        ];
        for (const [status, body, sentence] of cases) {
          service.answerWith(() => [status, body]);
          await feature.getByRole("button", { name: /^(Send|Try Again)$/ }).click();
          await feature.getByRole("alert").filter({ hasText: sentence }).waitFor();
        }
        await shot(page, t, "feature-failed-960x600");
        await page.keyboard.press("Escape");
        await feature.waitFor({ state: "detached" });

        // The report's own sentences, and the attachment's.
        const imported = await importReportSong(page, home);
        await page.evaluate((id) => (window.location.hash = `#/tabs/${id}`), imported.id);
        await page.locator('[data-screen="tabs"]').waitFor({ state: "attached" });
        await page.waitForTimeout(800);
        const dialog = page.getByRole("dialog", { name: "Report a Problem" });
        await fireMenu(page, "menu-report-problem");
        await dialog.waitFor();
        await dialog.getByLabel("What happened?").fill("x");
        for (const [path, status, body, sentence] of [
          ["/reports/uploads", 413, "", "The tab is too large to attach (over 50 MB). Untick it to send the report without it."],
          ["/reports/uploads", 429, '{"error":"x"}', "Too many reports today. Please try again tomorrow."],
          ["/reports/uploads", 200, "", "Quavelin could not reach its server. Check your connection and try again."],
        ]) {
          service.answerWith((entry) => (entry.path === path ? [status, body] : [201, "{}"]));
          await dialog.getByRole("button", { name: /^(Send|Try Again)$/ }).click();
          await dialog.getByRole("alert").filter({ hasText: sentence }).waitFor();
        }
        await dialog.getByText("Attach the open tab: Report Song").click();
        service.answerWith(() => [413, ""]);
        await dialog.getByRole("button", { name: "Try Again" }).click();
        await dialog.getByRole("alert").filter({ hasText: "The report is too large to send." }).waitFor();
        await dialog.getByLabel("E-mail for an answer").fill("a@b@c");
        await dialog.getByRole("button", { name: "Try Again" }).click();
        await dialog.getByRole("alert").filter({ hasText: "The e-mail address is not valid." }).waitFor();
        await shot(page, t, "report-failed-960x600");
        await run.host.stop();
      }),
  ],
  [
    "a crash of the last run is offered once, and its report clears it",
    (t) =>
      withServices(t, async (service, certificates) => {
        const home = t.newHome();
        consent(home, false);
        mkdirSync(logsOf(home), { recursive: true });
        writeFileSync(
          join(logsOf(home), "panic.json"),
          JSON.stringify({
            time: "2025-01-02T03:04:05Z",
            version: "0.9.0",
            thread: "main",
            message: "e2e panic",
            location: "src/a.cpp:1:2",
          }),
        );
        const run = await openRun(t, home, service, certificates);
        const { page } = run;
        const prompt = page.getByRole("alertdialog", { name: "Quavelin quit unexpectedly" });
        await prompt.waitFor();
        await shot(page, t, "crash-prompt-1440x900");
        await prompt.getByRole("button", { name: "Send Report…" }).click();
        const dialog = page.getByRole("dialog", { name: "Report a Crash" });
        await dialog.waitFor();
        await dialog.getByText("The crash report goes along.").waitFor();
        assert.equal(await dialog.getByRole("button", { name: "Send" }).isDisabled(), false, "no description is needed");
        await dialog.getByRole("button", { name: "Send" }).click();
        await page.getByText("Report sent - thank you").waitFor();
        const report = JSON.parse(service.to("/reports")[0].body.toString("utf8"));
        assert.deepEqual(report.crash, { panic: { message: "e2e panic", location: "src/a.cpp:1:2", thread: "main" } });
        assert.equal((await ipc(page, "crash_pending")).answer, null);
        await page.reload();
        await page.locator('[data-screen="today"]').waitFor({ state: "attached" });
        await page.waitForTimeout(800);
        assert.equal(await prompt.count(), 0, "not offered again");
        await run.host.stop();
      }),
  ],
  [
    "closing the crash report without sending dismisses the crash",
    (t) =>
      withServices(t, async (service, certificates) => {
        const home = t.newHome();
        consent(home, false);
        mkdirSync(logsOf(home), { recursive: true });
        writeFileSync(
          join(logsOf(home), "panic.json"),
          JSON.stringify({ time: "t", version: "0.9.0", thread: "main", message: "m", location: "l" }),
        );
        const run = await openRun(t, home, service, certificates);
        const { page } = run;
        await page
          .getByRole("alertdialog", { name: "Quavelin quit unexpectedly" })
          .getByRole("button", { name: "Send Report…" })
          .click();
        const dialog = page.getByRole("dialog", { name: "Report a Crash" });
        await dialog.waitFor();
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "detached" });
        for (let i = 0; i < 20 && (await ipc(page, "crash_pending")).answer !== null; i++) await page.waitForTimeout(100);
        assert.equal((await ipc(page, "crash_pending")).answer, null);
        assert.equal(service.to("/reports").length, 0);
        await run.host.stop();
      }),
  ],
];
