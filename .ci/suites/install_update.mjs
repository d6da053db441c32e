// The installed program updating itself, as a user's run meets it: a kept update at the next
// start replaces the executable and ends before any window, and restart_to_update does the same
// from a running instance. The new executable is a wrapper that notes how it was started and then
// runs the real program, so each step shows which file ran.
//   node install_update.mjs <prefix> <home>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { request } from "node:http";
import { createServer } from "node:https";
import { join } from "node:path";
import { makeKey } from "../../frontend/e2e/minisign.mjs";
import { testCertificates } from "../../frontend/e2e/usage.mjs";

const [prefix, home] = process.argv.slice(2);
const ident = "com.morlend.quavelin.desktop";
const program = join(prefix, "bin", "quavelin");
const kept = join(home, ".cache", ident, "update");
const log = join(home, ".local", "share", ident, "logs", "Quavelin.log");
const marks = join(home, "started.txt");
let passed = 0;
let failed = 0;

async function check(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok: ${name}`);
  } catch (error) {
    failed += 1;
    console.log(
      `FAILED: ${name}: ${error instanceof Error ? error.message : String(error)}`,
    );
  }
}

// The real program moves aside (beside its resources), and each "new version" runs it.
const real = join(prefix, "libexec", "quavelin-real");
mkdirSync(join(prefix, "libexec"), { recursive: true });
copyFileSync(program, real);
chmodSync(real, 0o755);
const wrapper = (name) =>
  Buffer.from(
    `#!/bin/sh\necho "${name} $*" >> "${marks}"\nexec "${real}" "$@"\n`,
  );

function environment(extra) {
  const run = join(home, "run");
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: run,
    NO_AT_BRIDGE: "1",
    ...extra,
  };
  for (const key of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"])
    delete env[key];
  return env;
}

// Every address printed on the shared output: the new process inherits the old one's.
function start(env) {
  const child = spawn(program, ["--serve", "--test-controls"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const addresses = [];
  let out = "";
  child.stdout.on("data", (chunk) => {
    out += chunk;
    addresses.splice(
      0,
      addresses.length,
      ...[...out.matchAll(/http:\/\/127\.0\.0\.1:\d+\S*/g)].map((m) => m[0]),
    );
  });
  child.stderr.on("data", () => undefined);
  const exited = new Promise((resolve) =>
    child.on("exit", (code) => resolve(code)),
  );
  return { child, addresses, exited };
}

async function until(what, ms, label) {
  for (let waited = 0; waited < ms; waited += 100) {
    const v = await what();
    if (v) return v;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${label}`);
}

// One served run's front door: the key traded for the cookie, then commands with Origin and Host.
async function served(address) {
  const url = new URL(address);
  const cookie = await new Promise((resolve, reject) => {
    request(address, (res) => {
      res.resume();
      resolve((res.headers["set-cookie"] ?? [""])[0].split(";")[0]);
    })
      .on("error", reject)
      .end();
  });
  const post = (path, body = {}) =>
    new Promise((resolve, reject) => {
      const text = JSON.stringify(body);
      const req = request(
        {
          host: url.hostname,
          port: url.port,
          path,
          method: "POST",
          headers: {
            Host: url.host,
            Origin: url.origin,
            Cookie: cookie,
            "Content-Type": "application/json",
          },
        },
        (res) => {
          let data = "";
          res.on("data", (c) => (data += c));
          res.on("end", () => resolve({ status: res.statusCode, body: data }));
        },
      );
      req.on("error", reject);
      req.end(text);
    });
  return {
    ipc: async (name) => (await post(`/ipc/${name}`)).body,
    quit: () => post("/test/menu", { predefined: "quit" }),
  };
}

const key = makeKey();
const startLines = () =>
  (existsSync(log)
    ? (readFileSync(log, "utf8").match(
        /INFO  quavelin_lib: Quavelin \S+ on /g,
      ) ?? [])
    : []
  ).length;

await check(
  "a kept update: the next start replaces the executable, ends with 0 before any window, and the new one runs",
  async () => {
    const next = wrapper("first");
    mkdirSync(kept, { recursive: true });
    writeFileSync(join(kept, "setup"), next, { mode: 0o600 });
    writeFileSync(
      join(kept, "update.json"),
      JSON.stringify({
        version: "0.9.1",
        signature: key.signFor(next, "0.9.1"),
      }),
    );
    const run = start(
      environment({
        QUAV_TEST_UPDATE_FEED: "https://127.0.0.1:9",
        QUAV_TEST_UPDATE_PUBKEY: key.pubkey,
      }),
    );
    const code = await Promise.race([
      run.exited,
      new Promise((r) => setTimeout(() => r("still running"), 20000)),
    ]);
    assert.equal(code, 0, "the start that installed ends with status 0");
    // The new process may log its own start as soon as this one has let go of the lock, so that
    // this start made no host or window shows as one start line in all, below.
    assert.deepEqual(
      readFileSync(program),
      next,
      "the installed executable is the new one",
    );
    assert.equal(statSync(program).mode & 0o777, 0o755);
    assert.ok(!existsSync(kept), "nothing stays kept");
    const address = await until(
      () => run.addresses[0],
      30000,
      "the new process's address",
    );
    assert.match(
      readFileSync(marks, "utf8"),
      /^first --after-update --serve --test-controls\n$/,
    );
    assert.match(
      readFileSync(log, "utf8"),
      /INFO  quavelin_lib::updates::kept::run: Installing update 0\.9\.1/,
    );
    const app = await served(address);
    assert.equal(await app.ipc("update_state"), '{"kind":"idle"}');
    assert.equal(
      startLines(),
      1,
      "the new process started once, and the start that installed made no host, no window",
    );
    await app.quit();
  },
);

await check(
  "restart_to_update: the running instance installs its update at exit and the new one takes over",
  async () => {
    const certificates = testCertificates();
    const next = wrapper("second");
    const feed = createServer(
      { key: certificates.key, cert: certificates.cert },
      (req, res) => {
        const base = `https://127.0.0.1:${feed.address().port}`;
        if (req.url.startsWith("/latest.json?")) {
          res.writeHead(200, { "Content-Type": "application/json" });
          return res.end(
            JSON.stringify({
              version: "0.9.2",
              builds: {
                "linux-x86_64": {
                  executable: `${base}/next`,
                  signature: key.signFor(next, "0.9.2"),
                },
              },
            }),
          );
        }
        if (req.url === "/next") return res.writeHead(200).end(next);
        res.writeHead(404).end();
      },
    );
    await new Promise((resolve) => feed.listen(0, "127.0.0.1", resolve));
    try {
      const env = environment({
        QUAV_TEST_UPDATE_FEED: `https://127.0.0.1:${feed.address().port}`,
        QUAV_TEST_UPDATE_PUBKEY: key.pubkey,
        QUAV_TEST_CA: certificates.ca,
      });
      // The installed program itself runs this time, as a user's start would.
      copyFileSync(real, program);
      const run = start(env);
      const app = await served(
        await until(() => run.addresses[0], 30000, "the address"),
      );
      await app.ipc("check_for_updates");
      await until(
        async () =>
          (await app.ipc("update_state")) ===
          '{"kind":"installed","version":"0.9.2"}',
        20000,
        "installed",
      );
      assert.equal(await app.ipc("restart_to_update"), "null");
      assert.equal(
        await Promise.race([
          run.exited,
          new Promise((r) => setTimeout(() => r("still running"), 20000)),
        ]),
        0,
      );
      assert.deepEqual(
        readFileSync(program),
        next,
        "the installed executable is the newer one",
      );
      const address = await until(
        () => run.addresses.find((a, i) => i > 0),
        30000,
        "the new process's address",
      );
      assert.match(
        readFileSync(marks, "utf8"),
        /\nsecond --after-update --serve --test-controls\n$/,
      );
      const fresh = await served(address);
      assert.equal(await fresh.ipc("update_state"), '{"kind":"idle"}');
      assert.match(
        readFileSync(log, "utf8"),
        /Restarting to update[\s\S]*Installing update 0\.9\.2/,
      );
      await fresh.quit();
    } finally {
      await new Promise((resolve) => feed.close(resolve));
    }
  },
);

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
