// The floors of the front end's source: each top folder of src/ may import only the floors its
// entry names (and itself); the features are two floors, the shared features and the screens
// above them, and a screen never imports another screen; another feature only through that
// feature's public face, its index.ts or the index.ts of one of its folders; a widget through its
// file or its folder's index.ts; the test helpers of src/test only from tests. Features and
// widgets import each other in no circle, even where every import of it is allowed on its own.
// Static imports, re-exports, dynamic imports and vi.mock paths all count for the floors; the
// circle is found among the imports of code (not vi.mock). Imports outside src/ and of files that
// are not code (styles, pictures, data) are not checked.
import fs from "node:fs";
import path from "node:path";

const codeFile = /\.(ts|tsx|js|jsx|mjs)$/;
const testFile = /\.test\.tsx?$/;
const mockCalls = new Set(["mock", "doMock", "unmock", "importActual"]);

// A file's place: its floor (the top folder, "app" for the files at the top; for a feature its
// floor as the configuration names it), and its unit: the feature or the widget it belongs to,
// with the rest of the path inside it.
function placeOf(relative, features) {
  const parts = relative.split(path.sep);
  if (parts.length === 1) return { floor: "app", unit: null, inner: [] };
  if (parts[0] === "features") {
    const name = parts[1];
    const floor = Object.keys(features).find((kind) => features[kind].includes(name)) ?? null;
    return { floor, unit: `features/${name}`, inner: parts.slice(2), feature: name };
  }
  if (parts[0] === "widgets") {
    const name = parts[1].replace(/(\.test)?\.(ts|tsx|js|jsx|mjs)$/, "");
    return { floor: "widgets", unit: `widgets/${name}`, inner: parts.slice(2) };
  }
  return { floor: parts[0], unit: null, inner: [] };
}

// A feature's index.ts, or the index.ts of one of its folders: a feature may offer parts of
// itself (features/playback/tab) to others without one face re-exporting them all. A widget is
// one file, or a folder reached through its index.ts.
function isPublicFace(place, target) {
  const index = /^index(\.tsx?)?$/;
  const inner = place.inner;
  if (inner.length === 0) return true;
  if (inner.length === 1 && index.test(inner[0])) return true;
  if (place.floor === "widgets") return false;
  if (inner.length === 2 && index.test(inner[1])) return true;
  return inner.length === 1 && ["index.ts", "index.tsx"].some((name) => fs.existsSync(path.join(target, name)));
}

// The imports of code between units (features and widgets) of the tree on disk, read once per
// root and lint run: for each unit, the units it imports and the files that do. The file being
// linted is taken from its own syntax tree instead (see `circleOf`).
const graphs = new Map();
const specifiers = /(?:\bfrom|\bimport)\s*\(?\s*["'](\.{1,2}\/[^"']*)["']/g;

function codeFiles(dir, out) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) codeFiles(full, out);
    else if (codeFile.test(entry.name) && !entry.name.endsWith(".d.ts")) out.push(full);
  }
  return out;
}

function unitOfTarget(srcRoot, fromFile, source, features) {
  const bare = source.split("?")[0];
  if (path.extname(bare) !== "" && !codeFile.test(bare)) return null;
  const target = path.resolve(path.dirname(fromFile), bare);
  const relative = path.relative(srcRoot, target);
  if (relative.startsWith("..") || path.isAbsolute(relative)) return null;
  return placeOf(relative, features).unit;
}

function treeGraph(srcRoot, features) {
  const key = `${srcRoot}\n${JSON.stringify(features)}`;
  let graph = graphs.get(key);
  if (graph) return graph;
  graph = new Map();
  for (const file of codeFiles(srcRoot, [])) {
    const from = placeOf(path.relative(srcRoot, file), features).unit;
    if (!from) continue;
    const text = fs
      .readFileSync(file, "utf8")
      .replace(/\/\*[\s\S]*?\*\//g, "")
      .replace(/^\s*\/\/.*$/gm, "");
    for (const match of text.matchAll(specifiers)) {
      const to = unitOfTarget(srcRoot, file, match[1], features);
      if (!to || to === from) continue;
      if (!graph.has(from)) graph.set(from, new Map());
      const edges = graph.get(from);
      if (!edges.has(to)) edges.set(to, new Set());
      edges.get(to).add(file);
    }
  }
  graphs.set(key, graph);
  return graph;
}

// The way back from `to` to `from` along the tree's imports, leaving out what `file` imports on
// disk (its own imports are `own`), if there is one: then from → to closes a circle.
function circleOf(graph, file, own, from, to) {
  const next = (unit) => {
    const out = new Set(unit === from ? own : []);
    for (const [target, files] of graph.get(unit) ?? []) if (files.size > (files.has(file) ? 1 : 0)) out.add(target);
    return out;
  };
  const cameFrom = new Map([[to, null]]);
  const queue = [to];
  for (let i = 0; i < queue.length; i++) {
    const unit = queue[i];
    if (unit === from) {
      const way = [];
      for (let at = unit; at !== null; at = cameFrom.get(at)) way.unshift(at);
      return [from, ...way];
    }
    for (const target of next(unit)) {
      if (!cameFrom.has(target)) {
        cameFrom.set(target, unit);
        queue.push(target);
      }
    }
  }
  return null;
}

export const rule = {
  meta: {
    type: "problem",
    docs: {
      description:
        "Imports go down the front end's floors only, into a feature only through its public face, and in no circle between features and widgets.",
    },
    schema: [
      {
        type: "object",
        properties: {
          root: { type: "string" },
          floors: { type: "object", additionalProperties: { type: "array", items: { type: "string" } } },
          features: { type: "object", additionalProperties: { type: "array", items: { type: "string" } } },
          apart: { type: "array", items: { type: "string" } },
        },
        required: ["root", "floors", "features"],
        additionalProperties: false,
      },
    ],
    messages: {
      downward: '{{from}} may import only {{allowed}}; "{{source}}" is in {{to}}.',
      apart:
        '{{from}} may not import another of the {{floor}} ({{to}}, "{{source}}"); what both need goes below them, into a shared feature, a widget or a service.',
      unknownFloor:
        '{{from}} is not a floor of the front end; add it to the floors (or a feature to its kind) in eslint.config.js before importing "{{source}}".',
      publicFace: '{{from}} may import {{to}} only through its public face "{{face}}"; "{{source}}" reaches inside it.',
      circle: "{{from}} importing {{to}} closes a circle: {{way}}.",
      testHelper: 'Only tests may import the test helpers; "{{source}}" is in src/test.',
    },
  },
  create(context) {
    const [{ root, floors, features, apart = [] }] = context.options;
    const srcRoot = path.resolve(context.cwd, root);
    const fileRelative = path.relative(srcRoot, context.filename);
    if (fileRelative.startsWith("..") || path.isAbsolute(fileRelative)) return {};
    const here = placeOf(fileRelative, features);
    const fromName = here.unit ?? here.floor;
    const isTest = testFile.test(context.filename) || here.floor === "test";
    // this file's imports of other units, checked for a circle at the end
    const reached = [];

    function check(node, source, forCircle) {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const bare = source.split("?")[0];
      const target = path.resolve(path.dirname(context.filename), bare);
      const relative = path.relative(srcRoot, target);
      if (relative.startsWith("..") || path.isAbsolute(relative)) return;
      if (path.extname(bare) !== "" && !codeFile.test(bare)) return;
      const there = placeOf(relative, features);
      if (there.floor === "test") {
        if (!isTest) context.report({ node, messageId: "testHelper", data: { source } });
        return;
      }
      if (there.unit !== null && there.unit === here.unit) return;
      if (there.unit === null && there.floor === here.floor) return;
      const allowed = here.floor && floors[here.floor];
      if (!allowed) {
        context.report({ node, messageId: "unknownFloor", data: { from: fromName, source } });
        return;
      }
      if (there.floor === null) {
        context.report({ node, messageId: "unknownFloor", data: { from: there.unit, source } });
        return;
      }
      const toName = there.unit ?? there.floor;
      const sameFloor = there.floor === here.floor;
      if (sameFloor && apart.includes(here.floor)) {
        context.report({ node, messageId: "apart", data: { from: fromName, floor: here.floor, to: toName, source } });
        return;
      }
      if (!sameFloor && !allowed.includes("*") && !allowed.includes(there.floor)) {
        const own = here.unit ? `its own ${here.floor === "widgets" ? "widget" : "feature"}` : here.floor;
        const names = [own, ...(here.unit && !apart.includes(here.floor) ? [`other ${here.floor}`] : []), ...allowed].join(", ");
        context.report({ node, messageId: "downward", data: { from: fromName, allowed: names, source, to: toName } });
        return;
      }
      if (there.unit !== null && !isPublicFace(there, target)) {
        let face = path.relative(path.dirname(context.filename), path.join(srcRoot, there.unit));
        if (!face.startsWith(".")) face = `./${face}`;
        context.report({ node, messageId: "publicFace", data: { from: fromName, to: there.unit, face, source } });
        return;
      }
      if (forCircle && here.unit !== null && there.unit !== null) reached.push({ node, to: there.unit });
    }

    const fromSource = (node) => node.source && check(node.source, node.source.value, true);
    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression(node) {
        if (node.source.type === "Literal") check(node.source, node.source.value, true);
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
          check(first, first.value, false);
      },
      "Program:exit"() {
        if (reached.length === 0) return;
        const graph = treeGraph(srcRoot, features);
        const own = new Set(reached.map((r) => r.to));
        const told = new Set();
        for (const { node, to } of reached) {
          if (told.has(to)) continue;
          const way = circleOf(graph, context.filename, own, here.unit, to);
          if (!way) continue;
          told.add(to);
          context.report({ node, messageId: "circle", data: { from: here.unit, to, way: way.join(" → ") } });
        }
      },
    };
  },
};

export default { rules: { "import-floors": rule } };
