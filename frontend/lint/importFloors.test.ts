import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { afterAll, describe, expect, it } from "vitest";
import floors from "./importFloors.js";

// The front end's own lint configuration, on made-up files at the places named.
const eslint = new ESLint({ cwd: fileURLToPath(new URL("..", import.meta.url)) });

async function floorProblems(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath });
  return result!.messages.filter((m) => m.ruleId === "floors/import-floors").map((m) => m.messageId ?? m.message);
}

describe("the import floors", () => {
  it.each([
    ["src/bridge/query.ts", "../services/log", ["downward"]],
    ["src/bridge/query.test.ts", "../test/backend", []],
    ["src/services/openedFiles.ts", "../bridge/bridge", []],
    ["src/services/openedFiles.ts", "../features/library", ["downward"]],
    ["src/kit/brand.tsx", "../app/routes", ["downward"]],
    ["src/kit/tooltip.tsx", "../services/platform", []],
    ["src/score/tabModel.ts", "../theory/notes", ["downward"]],
    ["src/theory/tunings.ts", "../../../library/catalogues/tunings.json", []],
    ["src/features/tabs/TabsScreen.tsx", "./tabPlayer", []],
    ["src/features/tabs/TabsScreen.tsx", "../notation", []],
    ["src/features/tabs/TabsScreen.tsx", "../notation/index", []],
    ["src/features/tabs/TabsScreen.tsx", "../notation/layout", ["publicFace"]],
    ["src/features/tabs/TabsScreen.tsx", "../../app/routes", ["downward"]],
    ["src/features/tabs/TabsScreen.tsx", "../../score/tabModel", []],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../../widgets/chordPicker", []],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../../widgets/chordPicker/index", []],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../../widgets/chordPicker/ChordList", ["publicFace"]],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../../widgets/Fretboard", []],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../playback/tab", []],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../playback/tab/tabPlayer", ["publicFace"]],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../tabs/tabPlayer", ["apart"]],
    ["src/features/tabs/TabsScreen.tsx", "../exercises", ["apart"]],
    ["src/features/routines/RoutinesScreen.tsx", "../../widgets/exerciseView", []],
    ["src/features/playback/transport.ts", "../tunings", []],
    ["src/features/playback/transport.ts", "../../widgets/transportBar", ["downward"]],
    ["src/features/playback/transport.ts", "../tabs", ["downward"]],
    ["src/widgets/Fretboard.tsx", "../features/playback", []],
    ["src/widgets/Fretboard.tsx", "../features/scales", ["downward"]],
    ["src/widgets/Fretboard.tsx", "../app/routes", ["downward"]],
    ["src/widgets/timeline/TimelineSection.tsx", "./drag", []],
    ["src/widgets/timeline/TimelineSection.tsx", "../SavedExerciseNotice", []],
    ["src/features/chords/ChordsView.tsx", "../../widgets/timeline/drag", ["publicFace"]],
    ["src/features/stray/thing.ts", "../../bridge/bridge", ["unknownFloor"]],
    // the playback already imports the tunings: this would close a circle of shared features
    ["src/features/tunings/userTunings.ts", "../playback", ["circle"]],
    ["src/features/notation/preview/main.tsx", "../cursor", []],
    ["src/features/notation/preview/main.tsx", "../../../index.css", []],
    ["src/features/notation/preview/main.tsx", "../../playback/tab/tabPlayer", ["publicFace"]],
    ["src/features/notation/preview/main.tsx", "../../tabs", ["downward"]],
    ["src/app/AppShell.tsx", "../features/tabs", []],
    ["src/app/AppShell.tsx", "../features/tabs/TabsScreen", ["publicFace"]],
    ["src/features/tabs/TabsScreen.tsx", "../../test/render", ["testHelper"]],
    ["src/features/tabs/TabsScreen.test.tsx", "../../test/render", []],
    ["src/test/render.tsx", "../kit/tooltip", []],
    ["src/test/render.tsx", "../features/tabs", ["downward"]],
    ["src/stray/thing.ts", "../bridge/bridge", ["unknownFloor"]],
  ])("%s importing %s", async (file, source, expected) => {
    expect(await floorProblems(file, `import { a } from "${source}";\nexport const b = a;\n`)).toEqual(expected);
  });

  it("counts re-exports, dynamic imports and mocked modules too", async () => {
    const code = [
      'export { a } from "../notation/layout";',
      'export * from "../notation/cursor";',
      'vi.mock("../notation/elements", () => ({}));',
      'export const b = await import("../notation/plan");',
    ].join("\n");
    expect(await floorProblems("src/features/tabs/x.test.ts", code)).toEqual([
      "publicFace",
      "publicFace",
      "publicFace",
      "publicFace",
    ]);
  });
});

// A small tree of its own: two shared features and two widgets, each pair in a circle whose every
// import is allowed on its own, beside a screen that leans on them all and closes none.
describe("the circle check", () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "floors-"));
  afterAll(() => fs.rmSync(root, { recursive: true, force: true }));
  const tree: Record<string, string> = {
    "src/features/alpha/index.ts": 'export { b } from "../beta";\nexport const a = 1;\n',
    "src/features/beta/index.ts": 'import { a } from "../alpha";\nexport const b = a;\n',
    "src/features/gamma/index.ts": "export const c = 3;\n",
    "src/widgets/one.ts": 'import { two } from "./two";\nexport const one = two;\n',
    "src/widgets/two/index.ts": 'export { three as two } from "./three";\n',
    "src/widgets/two/three.ts":
      'import { c } from "../../features/gamma";\nexport const three = () => import("../one").then(() => c);\n',
    "src/features/screen/index.ts":
      'import { a } from "../alpha";\nimport { c } from "../gamma";\nimport { one } from "../../widgets/one";\nexport const s = [a, c, one];\n',
  };
  for (const [file, code] of Object.entries(tree)) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), code);
  }
  const own = new ESLint({
    cwd: root,
    overrideConfigFile: true,
    overrideConfig: [
      {
        files: ["**/*.ts"],
        plugins: { floors },
        rules: {
          "floors/import-floors": [
            "error",
            {
              root: "src",
              floors: { "shared features": [], widgets: ["shared features"], screens: ["shared features", "widgets"] },
              features: { "shared features": ["alpha", "beta", "gamma"], screens: ["screen"] },
              apart: ["screens"],
            },
          ],
        },
      },
    ],
  });

  it.each([
    [
      "src/features/alpha/index.ts",
      ["features/alpha importing features/beta closes a circle: features/alpha → features/beta → features/alpha."],
    ],
    [
      "src/features/beta/index.ts",
      ["features/beta importing features/alpha closes a circle: features/beta → features/alpha → features/beta."],
    ],
    ["src/widgets/one.ts", ["widgets/one importing widgets/two closes a circle: widgets/one → widgets/two → widgets/one."]],
    ["src/widgets/two/three.ts", ["widgets/two importing widgets/one closes a circle: widgets/two → widgets/one → widgets/two."]],
    ["src/features/gamma/index.ts", []],
    ["src/features/screen/index.ts", []],
  ])("%s", async (file, expected) => {
    const [result] = await own.lintFiles([path.join(root, file)]);
    expect(result!.messages.map((m) => m.message)).toEqual(expected);
  });
});
