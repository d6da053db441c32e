import { describe, expect, it } from "vitest";
import { staticPath } from "./firstChunk";

const graph = (edges: Record<string, string[]>) => ({ importedIds: (id: string) => edges[id] ?? [] });

describe("the first chunk's static paths", () => {
  it("finds the shortest chain to a kept-out module through cycles, and none when it is only behind a dynamic import", () => {
    const edges = {
      main: ["boot"],
      boot: ["shell", "playback"],
      shell: ["today", "boot"],
      playback: ["packs", "performance"],
      today: ["library", "progress"],
      progress: ["chart", "performance"],
      performance: ["alphatab"],
    };
    expect(staticPath(graph(edges), "main", (id) => id === "alphatab")).toEqual([
      "main",
      "boot",
      "playback",
      "performance",
      "alphatab",
    ]);
    // the tabs screen's own import of alphaTab is dynamic, so not an edge of the graph
    const cut = { ...edges, playback: ["packs"], progress: ["chart"] };
    expect(staticPath(graph(cut), "main", (id) => id === "alphatab")).toBeNull();
  });
});
