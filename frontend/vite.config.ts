import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { licencesPlugin } from "./build/licences.ts";
import { chunkIdsPlugin } from "./build/chunkIds.ts";
import { firstChunkPlugin } from "./build/firstChunk.ts";

const root = fileURLToPath(new URL(".", import.meta.url));

// The build output is embedded in the executable and served under a strict content security
// policy: no inline scripts or styles, no data: addresses, so nothing may be inlined.
export default defineConfig({
  plugins: [
    react(),
    tailwindcss(),
    licencesPlugin({ root, devScript: fileURLToPath(new URL("../dev", import.meta.url)) }),
    chunkIdsPlugin(),
    // alphaTab, the screens that read tabs and the tab and exercise players load on demand
    // (src/app/AppShell.tsx)
    firstChunkPlugin([
      /node_modules\/@coderline\/alphatab\//,
      /\/src\/features\/(tabs|notation|exercises|playback\/tab|playback\/exercise)\/index\.ts$/,
    ]),
  ],
  clearScreen: false,
  // The theory code imports the built-in catalogues from the back end's folder: one copy for both.
  server: {
    port: 1420,
    strictPort: true,
    fs: { allow: [root, fileURLToPath(new URL("../library/catalogues", import.meta.url))] },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    chunkSizeWarningLimit: 4096,
  },
  test: {
    setupFiles: ["src/test/setup.ts"],
    // Worker threads start faster than child processes; no test needs a process of its own.
    pool: "threads",
    css: false,
    testTimeout: 20000,
    // A browser document costs each test file about a second to set up; the logic tests do without
    // one, and a .ts test that needs it says so with "// @vitest-environment jsdom".
    projects: [
      {
        extends: true,
        test: {
          name: "logic",
          environment: "node",
          include: ["src/**/*.test.ts", "build/**/*.test.ts", "lint/**/*.test.ts", "scripts/**/*.test.ts"],
          benchmark: { include: ["bench/**/*.bench.ts"] },
        },
      },
      {
        extends: true,
        test: {
          name: "screens",
          environment: "jsdom",
          include: ["src/**/*.test.tsx"],
          benchmark: { include: ["bench/**/*.bench.tsx"] },
        },
      },
    ],
  },
});
