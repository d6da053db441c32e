// The generic piece player: a piece rebuilt from settings (tempo, sound), driven by the shared
// transport and followed through the anchor clock. Loads are chained, and every engine call waits
// for the current load; a superseded load is abandoned without error.
import type { JsonRecord, Played } from "../../bridge/records";
import { logError } from "../../services/log";
import { createStore } from "../../services/store";
import { AnchorClock } from "./anchorClock";
import { type Anchor, engine, pageNow } from "./engineClient";
import { subscribePieceAnchors } from "./playAnchors";
import { followSounding } from "./sounding";
import { createPracticeTracker } from "./practice";
import {
  countInAt,
  type Gate,
  gateAnchors,
  gatePassed,
  initialTransport,
  keepsPendingPosition,
  msToTicksAt,
  reduceTransport,
  type Transport,
  type TransportAction,
  wrapTick,
} from "./transport";

export interface PieceSettings {
  tempo: number;
  countIn: boolean;
  click: boolean;
}

export interface BuiltPiece extends JsonRecord {
  endTick: number;
}

export interface PiecePlayerOptions<C extends { endTick: number }, S> {
  name: string;
  settings: () => PieceSettings;
  sounds: () => Promise<S>;
  build: (content: C, bpm: number, sound: S) => BuiltPiece;
  setUp: (sound: S) => Promise<unknown>[];
  soundPack: (sound: S) => unknown;
}

interface Entry<C, S> {
  content: C;
  bpm: number;
  sounds: S | null;
  generation: number;
  inEngine: Promise<void>;
}

export type MapPosition = (tick: number, oldEnd: number, newEnd: number) => number;

export class SupersededLoad extends Error {}

export function createPiecePlayer<C extends { endTick: number }, S>(options: PiecePlayerOptions<C, S>) {
  // `moving`: what the player shows may still change without a command; views poll only then
  const store = createStore<{ transport: Transport; moving: boolean }>({ transport: initialTransport, moving: false });
  followSounding(store, ({ transport }) => transport.status === "playing" || transport.status === "countingIn");
  const superseded = () => new SupersededLoad(`another piece was loaded in the ${options.name} player`);
  const source = `${options.name} player`;
  const fail = (error: unknown) => {
    if (!(error instanceof SupersededLoad)) logError(source, error);
  };
  let wanted: () => C | null = () => null;
  let played: () => Played | null = () => null;
  const tracker = createPracticeTracker();
  let entry: Entry<C, S> | null = null;
  let generation = 0;
  let gate: Gate = null;
  let lastAnchor: Anchor | null = null;
  let pending: number | null = 0;
  const clock = new AnchorClock();
  let startedHearing = false;

  const status = () => store.get().transport.status;

  const stir = () => {
    if (!store.get().moving) store.set({ ...store.get(), moving: true });
  };
  // Playing, waiting for the engine's start, or the clock running on to what the engine last said;
  // a clock that heard nothing for a second has lost its engine and stops there.
  const settled = (now: number) => {
    const s = status();
    if (s === "playing" || s === "countingIn" || gate !== null) return false;
    return clock.settled(now) || clock.stale(now);
  };
  const quiet = (a: Anchor, before: Anchor | null) =>
    !a.playing && !a.jump && !a.ended && before !== null && a.scoreMs === before.scoreMs && a.countInBeat === before.countInBeat;

  function trackPractice(): void {
    const s = status();
    if (s === "stopped" || s === "paused") startedHearing = false;
    const item = entry && s === "playing" && startedHearing ? played() : null;
    const now = pageNow();
    tracker.heard(item, item ? now : clock.soundedUntil(now), () => {
      const settings = options.settings();
      const about: Record<string, unknown> = {
        what: "chords",
        bpm: settings.tempo,
        countIn: settings.countIn,
        click: settings.click,
      };
      if (entry?.sounds != null) about.soundPack = options.soundPack(entry.sounds);
      return about;
    });
  }

  function send(f: () => Promise<unknown>): void {
    const current = entry;
    const at = generation;
    const ready = current ? current.inEngine : Promise.resolve();
    ready
      .then(() => {
        if (generation === at) return f();
      })
      .catch(fail);
  }

  function countIn(): void {
    if (!entry) return;
    const start = pending ?? (lastAnchor ? msToTicksAt(lastAnchor.scoreMs, entry.bpm) : 0);
    const c = countInAt(start, options.settings().tempo);
    gate = "awaited";
    send(() => engine.playWithCountIn(start, c.beats, c.beatMs, c.leadMs));
  }

  function dispatch(action: TransportAction): void {
    const before = store.get().transport;
    const { transport, effect } = reduceTransport(before, action);
    if (transport !== before) {
      store.set({ transport, moving: true });
      trackPractice();
    } else if (effect !== null) stir();
    if (!keepsPendingPosition(action, transport)) pending = null;
    if (effect === "play") {
      gate = "awaited";
      send(() => engine.play());
    } else if (effect === "playWithCountIn") countIn();
    else if (effect === "pause") {
      gate = null;
      send(() => engine.pause());
    } else if (effect === "stop") {
      gate = null;
      pending = 0;
      send(() => engine.stop(0));
    }
  }

  function unload(): void {
    if (status() !== "stopped" && entry) {
      const last = entry.inEngine;
      last.finally(() => engine.stop(0).catch(fail)).catch(() => undefined);
    }
    store.set({ transport: initialTransport, moving: true });
    generation += 1;
    entry = null;
    gate = null;
    pending = 0;
    trackPractice();
  }

  function load(tick: number, content: C | null = wanted()): void {
    if (!content) return unload();
    const settings = options.settings();
    const previous = entry;
    const mine = generation + 1;
    generation = mine;
    const next: Entry<C, S> = {
      content,
      bpm: settings.tempo,
      sounds: previous?.sounds ?? null,
      generation: mine,
      inEngine: Promise.resolve(),
    };
    entry = next;
    pending = tick;
    stir();
    clock.reset();
    trackPractice();
    const after = previous ? previous.inEngine.catch(() => undefined) : Promise.resolve();
    next.inEngine = after.then(async () => {
      const sound = await options.sounds();
      if (generation !== mine) throw superseded();
      next.sounds = sound;
      const piece = options.build(content, settings.tempo, sound);
      await engine.load(piece);
      if (generation !== mine) throw superseded();
      await Promise.all([
        engine.setSpeed(1),
        engine.setClick(settings.click),
        engine.setClickSubdivision("none"),
        engine.setClickGain(1),
        ...options.setUp(sound),
        engine.setLoop(0, piece.endTick),
        engine.seek(tick),
      ]);
    });
    next.inEngine.catch(fail);
  }

  function resume(): void {
    const s = status();
    if (s === "playing") {
      gate = "awaited";
      send(() => engine.play());
    } else if (s === "countingIn") countIn();
  }

  function position(now: number): number {
    if (pending !== null) return pending;
    if (!entry) return 0;
    return msToTicksAt(clock.positionAt(now), entry.bpm);
  }

  function rebuild(mapPosition: MapPosition = () => 0): void {
    const content = wanted();
    if (!content) return unload();
    const old = entry;
    const p = old ? wrapTick(position(pageNow()), old.content.endTick) : 0;
    load(old ? mapPosition(p, old.content.endTick, content.endTick) : 0, content);
    resume();
  }

  return {
    use: store.use,
    get: store.get,
    subscribe: store.subscribe,
    send,
    sounding: () => status() === "playing" || status() === "countingIn",
    loaded: () => entry?.content ?? null,
    wanted: () => wanted(),
    open(want: () => C | null, playedItem: () => Played | null): () => void {
      store.set({ transport: initialTransport, moving: true });
      wanted = want;
      played = playedItem;
      gate = null;
      lastAnchor = null;
      load(0);
      const stop = subscribePieceAnchors(
        (anchors) => {
          const was = gate;
          const g = gateAnchors(gate, anchors);
          if (was === "awaited" && g.gate !== "awaited") {
            startedHearing = true;
            trackPractice();
          }
          const moved = g.gate !== was || g.taken.some((a, i) => !quiet(a, i > 0 ? g.taken[i - 1]! : lastAnchor));
          gate = g.gate;
          lastAnchor = g.taken.at(-1) ?? lastAnchor;
          clock.push(g.taken);
          clock.anchorAt(pageNow());
          if (moved) stir();
        },
        (error) => logError(source, error),
      );
      return () => {
        stop();
        unload();
        wanted = () => null;
        played = () => null;
      };
    },
    playOrPause(): void {
      if (!entry) return;
      const settings = options.settings();
      if (status() === "stopped" && entry.bpm !== settings.tempo) load(pending ?? 0);
      dispatch({ type: "playOrPause", countIn: settings.countIn });
    },
    stop: () => dispatch({ type: "stop" }),
    cancelCountIn: () => dispatch({ type: "cancelCountIn" }),
    seek(tick: number): void {
      if (!entry) return;
      if (status() !== "playing" || pending !== null) pending = tick;
      stir();
      send(() => engine.seek(tick));
      dispatch({ type: "seek" });
    },
    tempoChanged(): void {
      const current = entry;
      if (current) send(() => engine.setSpeed(options.settings().tempo / current.bpm));
    },
    clickChanged: () => send(() => engine.setClick(options.settings().click)),
    rebuild,
    soundChanged(mapPosition?: MapPosition): void {
      if (!entry) return;
      if (status() === "playing") send(() => engine.pause());
      rebuild(mapPosition);
    },
    restart(): void {
      if (!entry) return;
      if (status() === "paused") dispatch({ type: "stop" });
      load(0);
      resume();
    },
    frame(now: number = pageNow()): { countInBeat: number | null; tick: number | null; content: C | null } {
      const a = clock.anchorAt(now);
      if (gatePassed(gate, now)) {
        gate = null;
        if (a) dispatch({ type: "heard", playing: a.playing });
      }
      const s = status();
      const countInBeat = s === "countingIn" && gate === null && a && a.countInBeat > 0 ? a.countInBeat : null;
      if (store.get().moving && settled(now)) store.set({ ...store.get(), moving: false });
      if (!entry || s === "stopped") return { countInBeat, tick: null, content: entry?.content ?? null };
      return { countInBeat, tick: wrapTick(position(now), entry.content.endTick), content: entry.content };
    },
  };
}

export type PiecePlayer<C extends { endTick: number }, S> = ReturnType<typeof createPiecePlayer<C, S>>;
