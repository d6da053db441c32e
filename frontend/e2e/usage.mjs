// Usage statistics end to end: the welcome dialog's answer, clicks on marked controls, the
// back end's catalogue check and the batch the next start posts, received by a loopback HTTPS
// analytics service that the test runs with a CA of its own.
/* global document -- used inside the page, in the functions handed to it */
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gunzipSync } from "node:zlib";

const projectKey = "phc_e2e_project_key";

// A CA and a certificate for 127.0.0.1 signed by it, made fresh for each run.
export function testCertificates() {
  const dir = mkdtempSync(join(tmpdir(), "quav-ca-"));
  const at = (name) => join(dir, name);
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  openssl(
    "req",
    "-x509",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-days",
    "1",
    "-subj",
    "/CN=Quavelin test CA",
    "-keyout",
    at("ca.key"),
    "-out",
    at("ca.pem"),
  );
  openssl(
    "req",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-subj",
    "/CN=127.0.0.1",
    "-keyout",
    at("server.key"),
    "-out",
    at("server.csr"),
  );
  writeFileSync(at("san.ext"), "subjectAltName=IP:127.0.0.1\n");
  openssl(
    "x509",
    "-req",
    "-in",
    at("server.csr"),
    "-CA",
    at("ca.pem"),
    "-CAkey",
    at("ca.key"),
    "-CAcreateserial",
    "-days",
    "1",
    "-extfile",
    at("san.ext"),
    "-out",
    at("server.pem"),
  );
  return { dir, ca: at("ca.pem"), key: readFileSync(at("server.key")), cert: readFileSync(at("server.pem")) };
}

// The analytics service: every POST is kept, answered 200.
async function analyticsService(certificates) {
  const posts = [];
  const server = createServer({ key: certificates.key, cert: certificates.cert }, (request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      let body = Buffer.concat(chunks);
      if (request.headers["content-encoding"] === "gzip") body = gunzipSync(body);
      posts.push({ path: request.url, body: JSON.parse(body.toString("utf8")) });
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end("{}");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    posts,
    async waitFor(count, ms) {
      for (let waited = 0; posts.length < count && waited < ms; waited += 100)
        await new Promise((resolve) => setTimeout(resolve, 100));
      return posts;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function logText(home) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name === "Quavelin.log") found.push(readFileSync(path, "utf8"));
    }
  };
  walk(home);
  return found.join("\n");
}

// A served run pointed at the test's analytics service, with a page open on it.
async function openRun(t, home, service, certificates) {
  const host = await t.start(home, [], {
    QUAV_TEST_ANALYTICS: service.origin,
    QUAV_TEST_ANALYTICS_KEY: projectKey,
    QUAV_TEST_CA: certificates.ca,
  });
  const browser = await t.browser();
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(host.address);
  await page.locator('[data-screen="today"]').waitFor({ state: "attached" });
  return { host, browser, page };
}

// A window event through the served host's test controls.
async function windowEvent(page, event) {
  const done = await page.evaluate(
    async (body) =>
      (
        await fetch("/test/window-event", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(body),
        })
      ).ok,
    event,
  );
  assert.ok(done, `the host took the window event ${event.kind}`);
}

// Clicks a few marked controls, and two marked with what the catalogue does not name.
async function useControls(page) {
  await windowEvent(page, { kind: "focused", focused: true }); // screen time counts while focused
  for (const screen of ["tuner", "progress", "today"]) {
    await page.locator(`[data-usage="sidebar.go"][data-usage-option="${screen}"]`).first().click();
    await page.locator(`[data-screen="${screen}"]`).waitFor({ state: "attached" });
  }
  await page.locator('[data-usage="sidebar.toggle"]').first().click();
  await page.evaluate(() => {
    for (const [control, option] of [
      ["tabs.zoom", "sideways"],
      ["no.such-control", null],
    ]) {
      const button = document.createElement("button");
      button.setAttribute("data-usage", control);
      if (option) button.setAttribute("data-usage-option", option);
      document.body.append(button);
      button.click();
      button.remove();
    }
  });
  await page.waitForTimeout(500);
}

async function withService(t, body) {
  if (!t.realHost || !t.testControls) t.skip("needs quavelin --serve --test-controls");
  const certificates = testCertificates();
  const service = await analyticsService(certificates);
  try {
    await body(service, certificates);
  } finally {
    await service.close();
    rmSync(certificates.dir, { recursive: true, force: true });
  }
}

const keysOf = (object) => Object.keys(object);

export const usageTests = [
  [
    "with consent, clicks on marked controls reach the analytics service as the catalogue allows",
    (t) =>
      withService(t, async (service, certificates) => {
        const home = t.newHome();
        const first = await openRun(t, home, service, certificates);
        await first.page.getByRole("dialog", { name: "Welcome to Quavelin" }).waitFor();
        await first.page.getByRole("button", { name: "Let’s Rock" }).click();
        await first.page.getByRole("dialog").waitFor({ state: "detached" });
        await useControls(first.page);
        const log = logText(home);
        assert.match(log, /a usage event was refused: used of tabs\.zoom: a value of option the catalogue does not name/);
        assert.match(log, /a usage event was refused: used: a value of control the catalogue does not name/);
        assert.doesNotMatch(log, /sideways/);
        await first.browser.close();
        await first.host.stop(); // the exit rolls what waits; the next start sends it

        const second = await openRun(t, home, service, certificates);
        const posts = await service.waitFor(1, 15000);
        await second.host.stop();
        assert.ok(posts.length >= 1, "a batch arrived");
        const batch = posts.flatMap((post) => {
          assert.equal(post.path, "/batch/");
          assert.deepEqual(keysOf(post.body), ["api_key", "batch"]);
          assert.equal(post.body.api_key, projectKey);
          return post.body.batch;
        });
        for (const event of batch) {
          assert.deepEqual(keysOf(event), ["event", "distinct_id", "uuid", "timestamp", "properties"]);
          assert.match(event.distinct_id, /^[0-9a-f]{32}$/);
        }
        const names = batch.map((event) => event.event);
        assert.equal(names[0], "started");
        assert.equal(names[1], "library");
        assert.equal(names.at(-1), "ended", names.join(" "));
        const ended = batch.at(-1).properties;
        assert.deepEqual(keysOf(ended).slice(0, 3), ["seconds", "window_width", "window_height"]);
        const screens = batch.filter((event) => event.event === "screen").map((event) => event.properties.screen);
        assert.deepEqual(screens, ["today", "tuner", "progress", "today"]);
        const used = batch.filter((event) => event.event === "used").map((event) => event.properties);
        assert.deepEqual(
          used.map((p) => [p.control, p.option ?? null]),
          [
            ["sidebar.go", "tuner"],
            ["sidebar.go", "progress"],
            ["sidebar.go", "today"],
            ["sidebar.toggle", null],
          ],
        );
        assert.deepEqual(keysOf(used[0]).slice(0, 3), ["control", "by", "option"]);
        assert.equal(used[0].by, "button");
        assert.deepEqual([used[0].screen, used[1].screen], ["today", "tuner"]);
        assert.ok(!JSON.stringify(batch).includes("sideways"));
      }),
  ],
  [
    "a run that declines sends nothing",
    (t) =>
      withService(t, async (service, certificates) => {
        const home = t.newHome();
        const first = await openRun(t, home, service, certificates);
        await first.page.getByRole("button", { name: "Decline" }).click();
        await first.page.getByRole("dialog").waitFor({ state: "detached" });
        await useControls(first.page);
        await first.browser.close();
        await first.host.stop();
        const second = await openRun(t, home, service, certificates);
        await useControls(second.page);
        await second.page.waitForTimeout(2000);
        await second.host.stop();
        assert.deepEqual(service.posts, []);
        assert.doesNotMatch(logText(home), /a usage event was refused/);
      }),
  ],
];
