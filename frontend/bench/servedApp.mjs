// The application served on loopback for the benchmarks that drive it in Chromium: a fresh HOME
// whose user has answered the consent question, its address the first one it prints.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const noSound = async () => ({ env: {}, stop: () => undefined });

// `sound(home)` gives the environment that picks the output (a private sound server, say) and
// what stops it; `flags` are the application's (`--test-controls` to drive its dialogs).
export async function startServedApp(binary, sound = noSound, flags = ["--serve"]) {
  const home = mkdtempSync(join(tmpdir(), "quav-bench-"));
  const output = await sound(home);
  const config = join(home, ".config", "com.morlend.quavelin.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "sharing.json"), '{"asked":true,"errorReports":false,"usageStatistics":false,"id":null}\n');
  mkdirSync(join(home, "run"), { mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(home, "run"), ...output.env };
  for (const key of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"]) delete env[key];
  const child = spawn(binary, flags, { env, stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = /(http:\/\/127\.0\.0\.1:\d+\S*)/.exec(out);
      if (found) resolve(found[1]);
    });
    child.on("exit", () => reject(new Error("the application ended without serving")));
    setTimeout(() => reject(new Error("the application printed no address within 30 s")), 30000).unref();
  }).catch((error) => {
    child.kill("SIGKILL");
    output.stop();
    rmSync(home, { recursive: true, force: true });
    throw error;
  });
  return {
    home,
    address,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      output.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}
