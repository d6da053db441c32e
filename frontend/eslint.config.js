// Lint of the whole front end: the recommended JavaScript and TypeScript rules, React's hook
// rules for the page's code, and the floors its folders import along. Warnings count as failures
// (`npm run lint`).
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import floors from "./lint/importFloors.js";

// Lowest first: each floor may import itself and the floors it names. The features are two
// floors: the shared features, which the players and several screens are built from, and the
// screens; a screen never imports another screen ("apart"), and a feature that is in neither list
// is refused until it is named. A feature is imported only through its index.ts (or a folder's),
// a widget through its file or its folder's index.ts, no circle runs between features and widgets,
// and only tests may import src/test.
export const importFloors = {
  bridge: [],
  services: ["bridge"],
  kit: ["bridge", "services"],
  theory: ["bridge", "services"],
  score: ["bridge", "services"],
  "shared features": ["bridge", "services", "kit", "theory", "score"],
  widgets: ["bridge", "services", "kit", "theory", "score", "shared features"],
  screens: ["bridge", "services", "kit", "theory", "score", "shared features", "widgets"],
  app: ["*"],
  test: ["bridge", "services", "kit", "theory", "score"],
};

export const featureFloors = {
  "shared features": ["playback", "notation", "library", "tunings", "reports"],
  screens: [
    "today",
    "progress",
    "tabs",
    "metronome",
    "exercises",
    "routines",
    "chords",
    "scales",
    "tuner",
    "store",
    "updates",
    "settings",
  ],
};

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    // a rest pattern's siblings are named to leave them out of the rest
    rules: { "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }] },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
    plugins: { floors },
    rules: {
      "floors/import-floors": ["error", { root: "src", floors: importFloors, features: featureFloors, apart: ["screens"] }],
    },
  },
  {
    files: [
      "build/**/*.ts",
      "lint/**/*.{js,ts}",
      "e2e/**/*.mjs",
      "scripts/**/*.{ts,mjs}",
      "bench/**/*.{ts,mjs}",
      "*.config.{js,ts}",
    ],
    languageOptions: { globals: globals.node },
  },
);
