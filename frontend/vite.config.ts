import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build output is embedded in the executable and served under a strict content security
// policy: no inline scripts or styles, no data: addresses, so nothing may be inlined.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
});
