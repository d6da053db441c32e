// Runs the theory benchmark: node bench/theory-bench.mjs [rounds]
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const rounds = Number(process.argv[2] ?? 5);
const { module } = await runnerImport(fileURLToPath(new URL("./theoryBench.ts", import.meta.url)), {
  configFile: false,
  logLevel: "silent",
});
for (const line of module.run(rounds)) console.log(line);
