// Refuses a build whose first chunk (the one the page loads at start) holds a module that belongs
// in a chunk loaded on demand, naming the chain of static imports that pulled it in: one import
// from a module the first screen loads is enough to put alphaTab back into the start.
import type { Plugin } from "vite";

export interface ModuleGraph {
  importedIds(id: string): readonly string[];
}

// The shortest chain of static imports from `entry` to a module matching `kept`, if any.
export function staticPath(graph: ModuleGraph, entry: string, kept: (id: string) => boolean): string[] | null {
  const from = new Map<string, string | null>([[entry, null]]);
  const queue = [entry];
  for (let i = 0; i < queue.length; i++) {
    const id = queue[i]!;
    if (kept(id)) {
      const path: string[] = [];
      for (let at: string | null = id; at !== null; at = from.get(at) ?? null) path.unshift(at);
      return path;
    }
    for (const next of graph.importedIds(id)) {
      if (!from.has(next)) {
        from.set(next, id);
        queue.push(next);
      }
    }
  }
  return null;
}

export function firstChunkPlugin(keptOut: readonly RegExp[]): Plugin {
  return {
    name: "quavelin-first-chunk",
    apply: "build",
    generateBundle(_, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== "chunk" || !chunk.isEntry || !chunk.facadeModuleId) continue;
        const graph = { importedIds: (id: string) => this.getModuleInfo(id)?.importedIds ?? [] };
        const path = staticPath(graph, chunk.facadeModuleId, (id) => keptOut.some((pattern) => pattern.test(id)));
        if (path) this.error(`the first chunk would hold ${path.at(-1)}, imported along ${path.join(" > ")}`);
      }
    },
  };
}
