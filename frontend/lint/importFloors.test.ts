import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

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
    ["src/features/exercises/ExerciseFormDialog.tsx", "../chords/picker", []],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../chords/picker/index", []],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../chords/picker/ChordList", ["publicFace"]],
    ["src/features/exercises/ExerciseFormDialog.tsx", "../tabs/tabPlayer", ["publicFace"]],
    ["src/features/notation/preview/main.tsx", "../cursor", []],
    ["src/features/notation/preview/main.tsx", "../../../index.css", []],
    ["src/features/notation/preview/main.tsx", "../../tabs/tabPlayer", ["publicFace"]],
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
