// Writes, at the very start of every script chunk, a line that records the stack text of an error
// made there under the chunk's id (fixed at build time), so the page's error reports can name the
// bundle each frame came from. The line never fails the script.
import { randomUUID } from "node:crypto";
import type { Plugin } from "vite";

export const chunkIdsGlobal = "__quavelinChunkIds";

export function chunkIdPrelude(id: string): string {
  return (
    `;(function(){try{var g=globalThis,t=g.${chunkIdsGlobal}=g.${chunkIdsGlobal}||{};` +
    `t[new Error().stack]=${JSON.stringify(id)};}catch(e){}})();`
  );
}

export function chunkIdsPlugin(): Plugin {
  return {
    name: "quavelin-chunk-ids",
    apply: "build",
    renderChunk(code) {
      return { code: chunkIdPrelude(randomUUID()) + code, map: null };
    },
  };
}
