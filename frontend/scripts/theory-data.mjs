// Writes the theory data derived from rules: the stored voicings beside the theory code and the
// vocabulary the usage catalogue checks against, in library/catalogues/. With --check it writes
// nothing and fails when a committed file differs from what the rules give.
//   node scripts/theory-data.mjs [--check]
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const at = (path) => fileURLToPath(new URL(path, import.meta.url));
const load = async (path) => (await runnerImport(at(path), { configFile: false, logLevel: "silent" })).module;

const voicings = await load("./storedVoicings.ts");
const usage = await load("./usageOptions.ts");
const outputs = [
  [at("../src/theory/storedVoicings.json"), voicings.storedVoicingsText(voicings.deriveStoredVoicings())],
  [at("../../library/catalogues/usage-options.json"), usage.usageOptionsText(usage.usageOptions())],
];

const check = process.argv.includes("--check");
let stale = 0;
for (const [path, text] of outputs) {
  let old = "";
  try {
    old = readFileSync(path, "utf8");
  } catch {
    // a missing file is written, or reported as stale
  }
  if (old === text) continue;
  if (check) {
    console.error(`stale: ${path}`);
    stale++;
  } else {
    writeFileSync(path, text);
    console.log(`wrote ${path}`);
  }
}
process.exit(stale ? 1 : 0);
