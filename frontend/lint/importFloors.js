// The floors of the front end's source: each top folder of src/ may import only the floors its
// entry names (and itself); another feature only through that feature's public face, its
// index.ts or the index.ts of one of its folders; the test helpers of src/test only from tests.
// Static imports, re-exports, dynamic imports and vi.mock paths all count. Imports outside src/
// and of files that are not code (styles, pictures, data) are not checked.
import fs from "node:fs";
import path from "node:path";

const codeFile = /\.(ts|tsx|js|jsx|mjs)$/;
const testFile = /\.test\.tsx?$/;
const mockCalls = new Set(["mock", "doMock", "unmock", "importActual"]);

// A file's place: its floor (the top folder, "app" for the files at the top) and, in a feature, the
// feature's name and the rest of the path inside it.
function placeOf(relative) {
  const parts = relative.split(path.sep);
  if (parts.length === 1) return { floor: "app", feature: null, inner: [] };
  if (parts[0] === "features" && parts.length >= 2) return { floor: "features", feature: parts[1], inner: parts.slice(2) };
  return { floor: parts[0], feature: null, inner: [] };
}

// A feature's index.ts, or the index.ts of one of its folders: a feature may offer parts of
// itself (features/chords/picker) to others without one face re-exporting them all.
function isPublicFace(inner, target) {
  const index = /^index(\.tsx?)?$/;
  if (inner.length === 0) return true;
  if (inner.length === 1 && index.test(inner[0])) return true;
  if (inner.length === 2 && index.test(inner[1])) return true;
  return inner.length === 1 && ["index.ts", "index.tsx"].some((name) => fs.existsSync(path.join(target, name)));
}

export const rule = {
  meta: {
    type: "problem",
    docs: { description: "Imports go down the front end's floors only, and into a feature only through its public face." },
    schema: [
      {
        type: "object",
        properties: {
          root: { type: "string" },
          floors: { type: "object", additionalProperties: { type: "array", items: { type: "string" } } },
        },
        required: ["root", "floors"],
        additionalProperties: false,
      },
    ],
    messages: {
      downward: '{{from}} may import only {{allowed}}; "{{source}}" is in {{to}}.',
      unknownFloor:
        '{{from}} is not a floor of the front end; add it to the floors in eslint.config.js before importing "{{source}}".',
      publicFace:
        '{{from}} may import features/{{feature}} only through its public face "{{face}}" (features/{{feature}}/index.ts); "{{source}}" reaches inside it.',
      testHelper: 'Only tests may import the test helpers; "{{source}}" is in src/test.',
    },
  },
  create(context) {
    const [{ root, floors }] = context.options;
    const srcRoot = path.resolve(context.cwd, root);
    const fileRelative = path.relative(srcRoot, context.filename);
    if (fileRelative.startsWith("..") || path.isAbsolute(fileRelative)) return {};
    const here = placeOf(fileRelative);
    const fromName = here.floor === "features" ? `features/${here.feature}` : here.floor;
    const isTest = testFile.test(context.filename) || here.floor === "test";

    function check(node, source) {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const bare = source.split("?")[0];
      const target = path.resolve(path.dirname(context.filename), bare);
      const relative = path.relative(srcRoot, target);
      if (relative.startsWith("..") || path.isAbsolute(relative)) return;
      if (path.extname(bare) !== "" && !codeFile.test(bare)) return;
      const there = placeOf(relative);
      if (there.floor === "test") {
        if (!isTest) context.report({ node, messageId: "testHelper", data: { source } });
        return;
      }
      if (there.floor === here.floor && there.feature === here.feature) return;
      const allowed = floors[here.floor];
      if (!allowed) {
        context.report({ node, messageId: "unknownFloor", data: { from: fromName, source } });
        return;
      }
      const sameFloor = there.floor === here.floor;
      if (!sameFloor && !allowed.includes("*") && !allowed.includes(there.floor)) {
        const names = [here.floor === "features" ? "its own feature" : here.floor, ...allowed].join(", ");
        context.report({ node, messageId: "downward", data: { from: fromName, allowed: names, source, to: there.floor } });
        return;
      }
      if (there.floor === "features" && !isPublicFace(there.inner, target)) {
        let face = path.relative(path.dirname(context.filename), path.join(srcRoot, "features", there.feature));
        if (!face.startsWith(".")) face = `./${face}`;
        context.report({ node, messageId: "publicFace", data: { from: fromName, feature: there.feature, face, source } });
      }
    }

    const fromSource = (node) => node.source && check(node.source, node.source.value);
    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression(node) {
        if (node.source.type === "Literal") check(node.source, node.source.value);
      },
      CallExpression(node) {
        const callee = node.callee;
        const [first] = node.arguments;
        if (
          callee.type === "MemberExpression" &&
          callee.object.type === "Identifier" &&
          callee.object.name === "vi" &&
          callee.property.type === "Identifier" &&
          mockCalls.has(callee.property.name) &&
          first?.type === "Literal"
        )
          check(first, first.value);
      },
    };
  },
};

export default { rules: { "import-floors": rule } };
