// The page the browser benchmark drives: one generated 1,000-bar score drawn either by our
// ScoreView (with its cursor) or by alphaTab's own AlphaTabApi with the SVG engine, in the same
// scroll box, and timed steps the driver calls one by one through `window.notationBench`.
// Built only by bench/notationBrowser.mjs, never part of the product.
import * as alphaTab from "@coderline/alphatab";
import bravura from "../../node_modules/@coderline/alphatab/dist/font/Bravura.woff2?url";
import { useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../src/index.css";
import type { Pass } from "../../src/features/notation/cursor";
import type { Line } from "../../src/features/notation/elements";
import { PlaybackCursor } from "../../src/features/notation/PlaybackCursor";
import { ScoreView } from "../../src/features/notation/ScoreView";
import type { View } from "../../src/features/notation/staffTypes";
import { scoreTex, writtenPasses } from "../../src/features/notation/preview/scores";
import { toTabModel, type TabModel } from "../../src/score/tabModel";

type Case = "tab" | "notes" | "piano";
type Side = "ours" | "theirs";

export interface NotationBench {
  open(): Promise<number>;
  zoom(zoom: number): Promise<number>;
  resize(width: number): Promise<number>;
  scroll(frames: number, step: number): Promise<number[]>;
  // the score as a .gp file (base64), for the application to open
  file(): string;
  // alphaTab only: opening that file's bytes
  openFile?(base64: string): Promise<number>;
}

declare global {
  interface Window {
    notationBench?: NotationBench;
  }
}

const params = new URLSearchParams(location.search);
const which = (params.get("case") ?? "tab") as Case;
const side = (params.get("side") ?? "ours") as Side;
const bars = Number(params.get("bars") ?? "1000");
// 100 beats a minute at 960 ticks a beat
const ticksPerMs = 1.6;

// The title goes: alphaTab would draw it as a block of its own before the first line.
function texOf(c: Case): string {
  const tex = scoreTex(c === "piano" ? "piano" : "tab", bars).replace('\\title "Riffs" ', "");
  return c === "notes" ? tex.replace("\\staff {tabs}", "\\staff {score tabs}") : tex;
}

const views: Record<Case, View[]> = {
  tab: [{ kind: "tab", staff: 0 }],
  notes: [{ kind: "standard", staff: 0 }],
  piano: [
    { kind: "standard", staff: 0 },
    { kind: "standard", staff: 1 },
  ],
};

const settings = new alphaTab.Settings();
settings.core.logLevel = alphaTab.LogLevel.None;
const score = alphaTab.importer.ScoreLoader.loadAlphaTex(texOf(which), settings);

const scroller = document.getElementById("scroller")!;
const box = document.getElementById("score")!;
scroller.style.cssText = "height: 100vh; overflow-y: auto; position: relative";
box.style.cssText = "width: 1200px; position: relative";

// After the frame that shows the change has been painted.
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// A step that draws nothing fails the run rather than leaving the driver waiting.
function timed(start: () => void, done: Promise<unknown>): Promise<number> {
  const t0 = performance.now();
  start();
  let timer = 0;
  const late = new Promise<never>((_, reject) => {
    timer = window.setTimeout(() => reject(new Error("nothing was drawn within 60 s")), 60000);
  });
  return Promise.race([done, late])
    .finally(() => clearTimeout(timer))
    .then(painted)
    .then(() => performance.now() - t0);
}

function scrollFrames(frames: number, step: number): Promise<number[]> {
  return new Promise((resolve) => {
    const stamps: number[] = [];
    const frame = (t: number) => {
      stamps.push(t);
      if (stamps.length > frames) {
        resolve(stamps.slice(1).map((s, i) => s - stamps[i]!));
        return;
      }
      scroller.scrollTop += step;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

function ours(): Omit<NotationBench, "file"> {
  let linesDrawn: (() => void) | null = null;
  const nextLines = () => new Promise<void>((resolve) => (linesDrawn = resolve));
  let setZoom: (z: number) => void = () => undefined;
  let play: () => void = () => undefined;

  function Bench({ model }: { model: TabModel }) {
    const [zoom, changeZoom] = useState(1);
    const [started, setStarted] = useState<number | null>(null);
    setZoom = changeZoom;
    play = () => setStarted(performance.now());
    const passes: Pass[] = useMemo(() => writtenPasses(model), [model]);
    const overlay = (lines: Line[]) => (
      <PlaybackCursor
        lines={lines}
        zoom={zoom}
        masterBars={model.masterBars}
        scroller={scroller}
        passes={passes}
        tickAt={(t) => (started === null ? null : Math.max(0, (t - started) * ticksPerMs))}
        transport={started === null ? "stopped" : "playing"}
        homeTick={0}
        selection={null}
        loop={false}
      />
    );
    return (
      <ScoreView
        model={model}
        track={0}
        views={views[which]}
        zoom={zoom}
        scroller={scroller}
        onLines={() => linesDrawn?.()}
        onFailed={(e) => console.error(e)}
        overlay={overlay}
      />
    );
  }

  return {
    open: () => {
      const drawn = nextLines();
      // opening builds our model from the read score, as the Tabs screen does
      return timed(() => createRoot(box).render(<Bench model={toTabModel(score)} />), drawn);
    },
    zoom: (z) => timed(() => setZoom(z), nextLines()),
    resize: (w) => timed(() => (box.style.width = `${w}px`), nextLines()),
    scroll: (frames, step) => {
      play();
      return scrollFrames(frames, step);
    },
  };
}

// Resolves when an SVG element is next put into `root`: alphaTab fills each partial's placeholder
// with its SVG once it is drawn.
function svgAdded(root: HTMLElement): Promise<void> {
  return new Promise((resolve) => {
    const observer = new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n instanceof Element && (n.localName === "svg" || n.querySelector("svg"))) {
            observer.disconnect();
            resolve();
            return;
          }
    });
    observer.observe(root, { childList: true, subtree: true });
  });
}

function theirs(): Omit<NotationBench, "file"> {
  const cursor = params.get("cursor") === "1";
  const s = new alphaTab.Settings();
  s.core.logLevel = alphaTab.LogLevel.None;
  s.core.engine = "svg";
  s.core.useWorkers = false;
  s.core.smuflFontSources = new Map([[alphaTab.FontFileFormat.Woff2, bravura]]);
  s.display.staveProfile = which === "tab" ? alphaTab.StaveProfile.Tab : alphaTab.StaveProfile.Score;
  if (cursor) {
    s.player.playerMode = alphaTab.PlayerMode.EnabledExternalMedia;
    s.player.enableCursor = true;
    s.player.scrollMode = alphaTab.ScrollMode.Off;
  }
  let api: alphaTab.AlphaTabApi | null = null;
  let ready: Promise<void> = Promise.resolve();
  return {
    open: () =>
      timed(() => {
        api = new alphaTab.AlphaTabApi(box, s);
        if (cursor) ready = new Promise((resolve) => api!.playerReady.on(() => resolve()));
        api.renderScore(score, [0]);
      }, svgAdded(box)),
    openFile: (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      return timed(() => {
        api = new alphaTab.AlphaTabApi(box, s);
        api.load(bytes, [0]);
      }, svgAdded(box));
    },
    zoom: (z) =>
      timed(() => {
        api!.settings.display.scale = z;
        api!.updateSettings();
        api!.render();
      }, svgAdded(box)),
    resize: (w) => timed(() => (box.style.width = `${w}px`), svgAdded(box)),
    scroll: async (frames, step) => {
      await ready;
      const output = (api!.player as unknown as { output: alphaTab.synth.IExternalMediaSynthOutput }).output;
      const started = performance.now();
      let running = true;
      // its media clock is in milliseconds, which at this tempo and speed are the elapsed ones
      const move = () => {
        if (!running) return;
        output.updatePosition(performance.now() - started);
        requestAnimationFrame(move);
      };
      requestAnimationFrame(move);
      const intervals = await scrollFrames(frames, step);
      running = false;
      return intervals;
    },
  };
}

function file(): string {
  const bytes = new alphaTab.exporter.Gp7Exporter().export(score, settings);
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

window.notationBench = { ...(side === "ours" ? ours() : theirs()), file };
