// Hearing a pack's exercise before adding it: the file fetched for listening, played through
// the engine at its target tempo, without click or ramp. One preview at a time; each load waits
// for the previous preview's stop, and a newer preview ends an older load at its next step.
import type { model } from "@coderline/alphatab";
import { queryClient } from "../../bridge/query";
import { errorText } from "../../bridge/errorText";
import {
  AnchorClock,
  buildEnginePiece,
  buildSoundPlan,
  cachedPacks,
  engine,
  gateAnchors,
  gatePassed,
  msToTick,
  pageNow,
  pieceSounds,
  prepareSoundPlan,
  subscribePieceAnchors,
  type Anchor,
  type Gate,
  type SoundTrack,
} from "../playback";
import { exercisePerformance, type BuiltExercise } from "../playback/exercise";
import { readGuitarPro } from "../../score/guitarPro";
import { toTabModel, type TabModel } from "../../score/tabModel";
import { logError } from "../../services/log";
import { createStore } from "../../services/store";
import { packRef, recordPlayed } from "../../services/usage";
import type { PackLine } from "./api";
import { fileQuery } from "./queries";

export interface PreviewState {
  pack: string | null;
  playing: number | null;
  failed: readonly number[];
}
export const previewState = createStore<PreviewState>({ pack: null, playing: null, failed: [] });

interface Preview {
  pack: string;
  version: number;
  index: number;
  bpm: number;
  timing: { endTick: number; tempos: [number, number][]; ppq: number } | null;
  gate: Gate;
  clock: AnchorClock;
  heardFrom: number | null;
  loaded: boolean;
  unsubscribe: () => void;
}

let current: Preview | null = null;
let chain: Promise<unknown> = Promise.resolve();

class Superseded extends Error {}

function soundTracks(score: model.Score, tracks: ReadonlySet<number>): SoundTrack[] {
  return score.tracks
    .filter((t) => tracks.has(t.index))
    .map((t) => ({
      index: t.index,
      program: t.playbackInfo.program,
      percussion: t.isPercussion,
      stringed: t.staves.some((s) => s.tuning.length > 0),
    }));
}

function onAnchors(p: Preview, batch: Anchor[]): void {
  if (!p.timing) return;
  const was = p.gate;
  const g = gateAnchors(p.gate, batch);
  p.gate = g.gate;
  if (was === "awaited" && g.gate !== null && g.gate !== "awaited") p.heardFrom = g.gate.heardAtMs;
  p.clock.push(g.taken);
}

// The line's own bars (the whole tab when it names none), played as practice plays them, once
// and at the line's target tempo.
export function previewPerformance(score: model.Score, tabModel: TabModel, line: PackLine): BuiltExercise {
  const exercise = { track: line.track, along: line.along, bars: line.bars ?? null };
  return exercisePerformance(score, tabModel, exercise, { bpm: line.target, ramp: null, bars: null });
}

async function load(p: Preview, line: PackLine): Promise<void> {
  const still = () => {
    if (current !== p) throw new Superseded();
  };
  const bytes = await queryClient.fetchQuery(fileQuery(p.pack, line.item, "listen"));
  still();
  const score = await readGuitarPro(bytes);
  const model = toTabModel(score);
  still();
  const exercise = previewPerformance(score, model, line);
  const performance = exercise.performance;
  const plan = buildSoundPlan(soundTracks(score, performance.tracks), new Map(), cachedPacks());
  const slots = await prepareSoundPlan(plan, performance.channels);
  still();
  const built = buildEnginePiece(performance, pieceSounds(exercise.model, plan, slots));
  await engine.load(built.piece);
  p.loaded = true;
  still();
  const channels = [...built.channels.values()].flat();
  await Promise.all([
    engine.setSpeed(1),
    engine.setClick(false),
    engine.setClickGain(1),
    engine.setAudibleChannels(channels),
    ...channels.map((c) => engine.setChannelGain(c, 1)),
  ]);
  still();
  p.timing = { endTick: performance.endTick, tempos: performance.tempos, ppq: 960 };
  await engine.play();
}

export function startPreview(pack: { id: string; version: number }, index: number, line: PackLine): void {
  stopPreview();
  const was = previewState.get();
  previewState.set({ pack: pack.id, playing: index, failed: was.pack === pack.id ? was.failed : [] });
  const p: Preview = {
    pack: pack.id,
    version: pack.version,
    index,
    bpm: line.target,
    timing: null,
    gate: "awaited",
    clock: new AnchorClock(),
    heardFrom: null,
    loaded: false,
    unsubscribe: () => undefined,
  };
  current = p;
  p.unsubscribe = subscribePieceAnchors(
    (batch) => onAnchors(p, batch),
    (error) => logError("marketplace", error),
  );
  chain = chain.then(() =>
    load(p, line).catch((error: unknown) => {
      if (error instanceof Superseded) return;
      logError("marketplace", `pack ${p.pack}: exercise ${index + 1} couldn't be played: ${errorText(error)}`);
      if (current === p) stopPreview();
      const now = previewState.get();
      if (now.pack === p.pack) previewState.set({ ...now, failed: [...new Set([...now.failed, index])] });
    }),
  );
}

export function stopPreview(): void {
  const p = current;
  current = null;
  if (p) {
    p.unsubscribe();
    if (p.heardFrom !== null) {
      const seconds = (pageNow() - p.heardFrom) / 1000;
      if (seconds >= 3)
        recordPlayed(
          { what: "preview", bpm: p.bpm, pack: packRef({ id: p.pack, version: p.version, place: p.index + 1 }) },
          Math.round(seconds),
        );
    }
    // A load that failed or was superseded sends no stop; the next load waits for this one.
    chain = chain.then(() => {
      if (p.loaded) return engine.stop(0).catch((error: unknown) => logError("marketplace", error));
      return undefined;
    });
  }
  const now = previewState.get();
  if (now.playing !== null) previewState.set({ ...now, playing: null });
}

// A page opening or closing: any preview stops and the failed lines are forgotten.
export function resetPreviews(pack: string | null): void {
  stopPreview();
  previewState.set({ pack, playing: null, failed: [] });
}

// The share of the piece heard so far (0 before the sound starts); stops the preview when the
// engine has stopped playing it.
export function previewProgress(now: number = pageNow()): number {
  const p = current;
  if (!p?.timing || !gatePassed(p.gate, now) || p.gate === null) return 0;
  if (!p.clock.isPlaying(now)) {
    stopPreview();
    return 0;
  }
  const tick = msToTick(p.clock.positionAt(now), p.timing.tempos, p.timing.ppq);
  return p.timing.endTick > 0 ? Math.min(1, tick / p.timing.endTick) : 0;
}
