// A page of its own for the notation's browser test: one generated score at one zoom, with a
// simulated position running when asked. Built only by that test, never part of the product.
import { StrictMode, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../index.css";
import type { Pass } from "../cursor";
import type { Line } from "../elements";
import { PlaybackCursor } from "../PlaybackCursor";
import { ScoreView } from "../ScoreView";
import { scoreModel, scoreViews, writtenPasses, type ScoreName } from "./scores";
import { corpusSongs } from "../../../score/corpus/songs";
import { importScoreWith } from "../../../score/guitarPro";
import { toTabModel } from "../../../score/tabModel";
import { viewsOf, type Notation } from "../layout";

const params = new URLSearchParams(location.search);
const name = (params.get("score") ?? "tab") as ScoreName;
const zoom = Number(params.get("zoom") ?? "1");
const bars = Number(params.get("bars") ?? "12");
// a file of the notation corpus instead of a generated score, in "tab" or "notes"
const corpusFile = params.get("corpus");
const notation = (params.get("notation") ?? "tab") as Notation;

function corpusModel(file: string) {
  const song = corpusSongs.find((s) => s.file === file);
  if (!song) throw new Error(`no corpus file ${file}`);
  return toTabModel(importScoreWith(song.build(), "windows-1252").score);
}
// ticks per millisecond of the simulated playback
const speed = Number(params.get("speed") ?? "0");
const started = performance.now();

declare global {
  interface Window {
    notationLines?: number;
    notationFailed?: string;
  }
}

function Preview() {
  const model = useMemo(() => (corpusFile ? corpusModel(corpusFile) : scoreModel(name, bars)), []);
  const views = useMemo(() => (corpusFile ? viewsOf(model.tracks[0]!, notation) : scoreViews(name)), [model]);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const passes: Pass[] = useMemo(() => writtenPasses(model), [model]);
  const overlay = (lines: Line[]) => (
    <PlaybackCursor
      lines={lines}
      zoom={zoom}
      masterBars={model.masterBars}
      scroller={scroller}
      passes={passes}
      tickAt={(t) => (speed > 0 ? Math.max(0, (t - started) * speed) : null)}
      transport={speed > 0 ? "playing" : "stopped"}
      homeTick={0}
      selection={null}
      loop={false}
    />
  );
  return (
    <div ref={setScroller} className="h-screen overflow-y-auto bg-[var(--bg,#1c1c1e)] p-4" data-testid="scroller">
      {scroller ? (
        <ScoreView
          model={model}
          track={0}
          views={views}
          zoom={zoom}
          scroller={scroller}
          onLines={(lines) => (window.notationLines = lines.length)}
          onFailed={(e) => (window.notationFailed = String(e))}
          overlay={overlay}
        />
      ) : null}
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Preview />
  </StrictMode>,
);
