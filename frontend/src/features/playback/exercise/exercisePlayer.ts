// The exercise player: plays the one open exercise, through the engine's metronome or, for a tab
// exercise, through the tab player; keeps its tempo and practice settings stored, logs its
// practice time and asks for ratings.
import type { model } from "@coderline/alphatab";
import { runMutation } from "../../../bridge/query";
import type { Exercise, ExercisePractice, Id, Rating, TrackSound } from "../../../bridge/records";
import { invoke } from "../../../bridge/bridge";
import { libraryApi } from "../../../services/library/libraryApi";
import { logError } from "../../../services/log";
import { readCurrentRoute } from "../../../services/navigation";
import { createStore } from "../../../services/store";
import { frameLoop } from "../../../kit/use-frames";
import { chordEntryById, entryStoredVoicing } from "../../../theory/chordCatalogue";
import { scaleById } from "../../../theory/scales";
import { defaultTuning } from "../../../theory/tunings";
import { voicingsFor } from "../../../theory/voicings";
import type { TabModel } from "../../../score/tabModel";
import {
  addTap,
  type Anchor,
  AnchorClock,
  anchorsFor,
  auditionNotes,
  cachedBeatsKit,
  clockOffset,
  engine,
  onEngineAnchors,
  pageNow,
  serialSaveQueue,
  snapToStep,
  storedFromChoice,
  strumAudition,
  tapBpm,
  type TrackSoundChoice,
  type Transport,
} from "..";
import {
  closeTabPlayer,
  openExerciseTabInPlayer,
  rewriteExercisePiece,
  setExerciseSpeed,
  setExerciseSubdivision,
  tabCancelCountIn,
  tabFramePoll,
  tabLoadedTrackPack,
  tabPlayerStore,
  tabPlayOrPause,
  tabSetClick,
  tabSetClickVolume,
  tabSetCountIn,
  tabStopPlaying,
  trackVolumesOf,
  volumeGain,
  type BarPosition,
} from "../tab";
import { exercisePerformance, exercisePlan, exerciseTracks, samePlan, type ExercisePlan, type LoopState } from "./exercisePasses";
import {
  exerciseMetronomeSettings,
  heardTime,
  initialPlayerState,
  isMetronomeExercise,
  reducePlayerState,
  timeLeftMs,
  type Effect,
  type OpenExercise,
  type PlayerAction,
  type PlayerState,
} from "./playerState";

export interface ExerciseFrame {
  timerMs: number;
  beat: number;
  countInBeat: number | null;
  heardBpm: number | null;
}

const initialFrame: ExerciseFrame = { timerMs: 0, beat: -1, countInBeat: null, heardBpm: null };

export const playerStore = createStore<PlayerState>(initialPlayerState);
export const openStore = createStore<OpenExercise | null>(null);
export const frameStore = createStore<ExerciseFrame>(initialFrame);
export const ratingStore = createStore<{ bpm: number; then: (() => void) | null } | null>(null);
export const previewStore = createStore<number | null>(null);
export const stepEndedStore = createStore(false);

interface TabControls {
  playOrPause(): void;
  stop(): void;
  cancelCountIn(): void;
  tempo(bpm: number): void;
  click(on: boolean): void;
  clickVolume(value: number): void;
  subdivision(value: ExercisePractice["subdivision"]): void;
  countIn(on: boolean): void;
  leave(): void;
  read(now: number): { countInBeat: number | null; heardBpm: number | null; stale: boolean };
  loop(): boolean;
  // the main track's sound pack (a shipped pack's id, else "own"), none off a pack
  soundPack(): string | undefined;
  retuned(): Retuned;
}

type Retuned = { retuned: false } | { retuned: true; shift: number };

let lastHeardBpm: number | null = null;
let stretchRecord: { at: number; soundPack?: string; retuned?: Retuned } | null = null;
const clock = new AnchorClock();
let awaitingStart = false;
let offset = 0;
let rememberedLoop: { id: Id; bars: string; state: LoopState } | null = null;
let tabControls: TabControls | null = null;
let taps: number[] = [];
let stepEndedHandler: (() => void) | null = null;
let lastWrite: Promise<void> = Promise.resolve();

const open = () => openStore.get();
const state = () => playerStore.get();

const bpmQueue = serialSaveQueue<Id, number>((id, bpm) => libraryApi.setExerciseCurrentBpm(id, bpm), {
  failed: (error) => logError("exercise practice", error),
  settled: () => undefined,
});
const practiceQueue = serialSaveQueue<Id, ExercisePractice>((id, practice) => libraryApi.setExercisePractice(id, practice), {
  failed: (error) => logError("exercise practice", error),
  settled: () => undefined,
});

// ---- dispatching ----

function actionNow(): number {
  const ex = open();
  const st = state();
  const now = pageNow();
  if (ex && isMetronomeExercise(ex.content) && st.stretchFrom !== null)
    return Math.min(now, st.stretchFrom + Math.max(0, clock.exactAt(now)));
  return now;
}

function currentBar(): number {
  const anchor = clock.anchorAt(pageNow());
  return anchor ? anchor.bar : state().rampBar;
}

function logStretch(before: PlayerState, after: PlayerState, now: number): void {
  const ex = open();
  if (before.stretchFrom === null && after.stretchFrom !== null) {
    stretchRecord = { at: Date.now() };
    // what a tab exercise sounds on and whether it is retuned, as they were when it began
    if (ex?.content.type === "tab" && tabControls)
      stretchRecord = { ...stretchRecord, soundPack: tabControls.soundPack(), retuned: tabControls.retuned() };
    // a metronome exercise's drum beat plays on the shipped kit; the click names no pack
    else if (ex && ex.content.type !== "tab" && ex.practice.metronome.sound !== "click") {
      const kit = cachedBeatsKit();
      if (kit !== null) stretchRecord = { ...stretchRecord, soundPack: kit };
    }
    return;
  }
  if (before.stretchFrom === null || after.stretchFrom !== null || !ex) return;
  const ms = Math.max(0, now - before.stretchFrom);
  const record = stretchRecord;
  stretchRecord = null;
  if (ms < 3000 || !record) return;
  const seconds = Math.floor(ms / 1000 + 0.5);
  const id = ex.id;
  lastWrite = runMutation(
    {
      mutationKey: ["library", "practiceLog", "add"],
      mutationFn: () => libraryApi.logPractice({ kind: "exercise", id }, record.at, seconds),
    },
    undefined,
  ).then(
    () => undefined,
    (error: unknown) => logError("exercise progress", error),
  );
  const props: Record<string, unknown> = {
    what: "exercise",
    exercise: ex.content.type,
    routine: ex.run !== null,
    bpm: Math.round(lastHeardBpm ?? ex.currentBpm),
    count_in: ex.practice.countIn,
    click: before.click,
    ramp: ex.practice.ramp.on,
    seconds,
  };
  if (ex.content.type === "tab") props.loop = tabControls?.loop() ?? false;
  if (ex.pack) Object.assign(props, { pack: ex.pack.id, pack_version: ex.pack.version, pack_place: ex.pack.place ?? undefined });
  if (record.soundPack !== undefined) props.sound_pack = record.soundPack;
  if (record.retuned) Object.assign(props, record.retuned);
  void invoke("usage_event", { name: "played", props, screen: readCurrentRoute().destination }).catch(() => undefined);
}

function dispatch(action: PlayerAction): Effect {
  const before = state();
  const { state: after, effect } = reducePlayerState(before, action);
  playerStore.set(after);
  logStretch(before, after, "now" in action ? action.now : pageNow());
  const ex = open();
  if (!ex) return effect;
  if ((effect === "play" || effect === "playWithCountIn") && action.type === "playOrPause")
    libraryApi.markExercisePlayed(ex.id).catch(() => undefined);
  if (!isMetronomeExercise(ex.content) || effect === null) return effect;
  if (effect === "play" || effect === "playWithCountIn") {
    clock.reset();
    awaitingStart = true;
    engine.metronome.start(exerciseMetronomeSettings(ex, after, effect === "playWithCountIn")).catch((error: unknown) => {
      logError("exercise", error);
      awaitingStart = false;
      dispatch({ type: "stop", now: pageNow() });
    });
  } else engine.metronome.stop().catch(() => undefined);
  return effect;
}

function sendUpdate(): void {
  const ex = open();
  const s = state().transport.status;
  if (!ex || !isMetronomeExercise(ex.content) || (s !== "playing" && s !== "countingIn")) return;
  engine.metronome.update(exerciseMetronomeSettings(ex, state(), false)).catch(() => undefined);
}

// ---- opening and closing ----

const contentKey = (ex: Pick<OpenExercise, "content" | "practice">) => {
  const c = ex.content;
  switch (c.type) {
    case "tab":
      return JSON.stringify([c.track, c.bars, c.along ?? []]);
    case "chordChange":
      return JSON.stringify([c.chords, ex.practice.round]);
    case "scale":
      return JSON.stringify([c.tuning, c.strings ?? null, c.root, c.pattern]);
    case "custom":
      return "";
  }
};

function setDrone(): void {
  const ex = open();
  const on = ex?.content.type === "scale" && state().drone;
  const note = ex?.content.type === "scale" ? 48 + ex.content.root : 0;
  engine.setDrone(on ? { note, gain: 1 } : null).catch(() => undefined);
}

function setClickGainFor(ex: OpenExercise): void {
  engine.setClickGain(volumeGain(ex.practice.metronome.volume ?? 100)).catch(() => undefined);
}

function leave(): void {
  tabControls?.leave();
  tabControls = null;
  dispatch({ type: "leave" });
  ratingStore.set(null);
  stepEndedStore.set(false);
  lastHeardBpm = null;
  stopScalePreview();
  engine.setDrone(null).catch(() => undefined);
}

function recordOf(record: Exercise, run: OpenExercise["run"]): OpenExercise {
  return {
    id: record.id,
    content: record.content,
    targetBpm: record.targetBpm,
    currentBpm: record.currentBpm,
    practice: record.practice,
    run,
    pack: record.pack,
  };
}

export function openExercise(record: Exercise, run: OpenExercise["run"] = null): void {
  const old = open();
  const next = recordOf(record, run);
  if (!old || old.id !== next.id || (old.run?.stepId ?? null) !== (run?.stepId ?? null)) {
    if (old) leave();
    openStore.set(next);
    setClickGainFor(next);
    setDrone();
    if (rememberedLoop && rememberedLoop.id !== next.id) rememberedLoop = null;
    return;
  }
  const kept: OpenExercise = {
    ...next,
    currentBpm: bpmQueue.pending() ? old.currentBpm : next.currentBpm,
    practice: practiceQueue.pending() ? old.practice : next.practice,
  };
  openStore.set(kept);
  if (contentKey(old) !== contentKey(kept)) {
    exerciseStop();
    setClickGainFor(kept);
    setDrone();
  }
}

export function closeExercise(id: Id, stepId: Id | null = null): void {
  const ex = open();
  if (!ex || ex.id !== id || (ex.run?.stepId ?? null) !== stepId) return;
  leave();
  openStore.set(null);
  engine.setClickGain(1).catch(() => undefined);
}

// Closes the exercise and answers once its practice log is written.
export function endExercise(id: Id): Promise<void> {
  const ex = open();
  if (ex && ex.id === id) {
    leave();
    openStore.set(null);
    engine.setClickGain(1).catch(() => undefined);
  }
  return lastWrite;
}

export const openExerciseRecord = () => open();
export const exercisePlayerState = () => state();
export const subscribeExercisePlayer = (listener: () => void) => playerStore.subscribe(listener);

// ---- transport ----

export function exercisePlayOrPause(): void {
  const ex = open();
  if (!ex) return;
  if (ex.content.type === "tab") {
    tabControls?.playOrPause();
    return;
  }
  dispatch({ type: "playOrPause", countIn: ex.practice.countIn, now: actionNow(), bar: currentBar() });
}

export function exerciseStop(): void {
  const ex = open();
  if (ex?.content.type === "tab") tabControls?.stop();
  else dispatch({ type: "stop", now: actionNow() });
}

export function exerciseCancelCountIn(): void {
  const ex = open();
  if (ex?.content.type === "tab") tabControls?.cancelCountIn();
  else dispatch({ type: "cancelCountIn", now: actionNow() });
}

// ---- tempo and practice ----

function changeOpen(patch: Partial<OpenExercise>): OpenExercise | null {
  const ex = open();
  if (!ex) return null;
  const next = { ...ex, ...patch };
  openStore.set(next);
  return next;
}

export function setExerciseTempo(value: number): void {
  const ex = open();
  if (!ex) return;
  const bpm = snapToStep(value, { min: 30, max: 300, step: 1 });
  if (bpm === ex.currentBpm) return;
  changeOpen({ currentBpm: bpm });
  bpmQueue.save(ex.id, bpm);
  sendUpdate();
  tabControls?.tempo(bpm);
}

export function nudgeExerciseTempo(delta: number): void {
  const ex = open();
  if (!ex || ex.practice.ramp.on) return;
  setExerciseTempo(ex.currentBpm + delta);
}

export function tapExerciseTempo(at: number = performance.now()): void {
  const ex = open();
  if (!ex || ex.practice.ramp.on) return;
  taps = addTap(taps, at);
  const bpm = tapBpm(taps);
  if (bpm !== null) setExerciseTempo(bpm);
}

export function updateExercisePractice(change: (practice: ExercisePractice) => ExercisePractice): void {
  const ex = open();
  if (!ex) return;
  const practice = change(ex.practice);
  if (JSON.stringify(practice) === JSON.stringify(ex.practice)) return;
  changeOpen({ practice });
  practiceQueue.save(ex.id, practice);
  sendUpdate();
}

const snap = (v: number, min: number, max: number) => snapToStep(v, { min, max, step: 1 });

export function setExerciseCountIn(on: boolean): void {
  updateExercisePractice((p) => ({ ...p, countIn: on }));
  tabControls?.countIn(on);
}

export function setExerciseBeats(n: number): void {
  const beats = snap(n, 2, 8);
  updateExercisePractice((p) => ({ ...p, accents: Array.from({ length: beats }, (_, k) => p.accents[k] ?? false) }));
}

export function toggleExerciseAccent(index: number): void {
  updateExercisePractice((p) =>
    index < 0 || index >= p.accents.length ? p : { ...p, accents: p.accents.map((a, k) => (k === index ? !a : a)) },
  );
}

export function setExerciseSubdivisionValue(subdivision: ExercisePractice["subdivision"]): void {
  updateExercisePractice((p) => ({ ...p, subdivision }));
  tabControls?.subdivision(subdivision);
}

export function setExerciseRampOn(on: boolean): void {
  updateExercisePractice((p) => ({ ...p, ramp: { ...p.ramp, on } }));
}

export function setExerciseRampField(field: "start" | "target" | "increase" | "every", value: number): void {
  updateExercisePractice((p) => {
    const r = { ...p.ramp };
    if (field === "start") {
      r.start = snap(value, 30, 300);
      r.target = Math.max(r.target, r.start);
    } else if (field === "target") {
      r.target = snap(value, 30, 300);
      r.start = Math.min(r.start, r.target);
    } else if (field === "increase") r.increase = snap(value, 1, 50);
    else r.every = snap(value, 1, 32);
    return { ...p, ramp: r };
  });
}

export function setExerciseDuration(round: number): void {
  updateExercisePractice((p) => ({ ...p, round }));
}

export function setExerciseSound(sound: string): void {
  updateExercisePractice((p) => ({ ...p, metronome: { ...p.metronome, sound } }));
}

export function setExerciseClickVolume(value: number): void {
  const volume = snap(value, 0, 110);
  updateExercisePractice((p) => ({ ...p, metronome: { ...p.metronome, volume } }));
  if (tabControls) tabControls.clickVolume(volume);
  else engine.setClickGain(volumeGain(volume)).catch(() => undefined);
}

export function setExerciseClick(on: boolean): void {
  dispatch({ type: "click", on });
  sendUpdate();
  tabControls?.click(on);
}

export function setExerciseDrone(on: boolean): void {
  dispatch({ type: "drone", on });
  setDrone();
}

// ---- previews ----

export function strumChord(id: string): void {
  const entry = chordEntryById(id);
  if (!entry) return;
  const voicing = entryStoredVoicing(entry) ?? voicingsFor(entry, defaultTuning)[0];
  if (!voicing) return;
  void auditionNotes(strumAudition(voicing.frets, defaultTuning.strings), { ringOut: true });
}

export function stopScalePreview(): void {
  if (previewStore.get() === null) return;
  previewStore.set(null);
  engine.auditionStop().catch(() => undefined);
}

export function toggleScalePreview(): void {
  if (previewStore.get() !== null) {
    stopScalePreview();
    return;
  }
  const ex = open();
  if (ex?.content.type !== "scale") return;
  const pattern = scaleById(ex.content.pattern);
  if (!pattern) return;
  const low = 48 + ex.content.root;
  const up = [...pattern.intervals.map((i) => low + i), low + 12];
  const keys = [...up, ...[...up].reverse()];
  const beat = 60000 / 130;
  const notes = keys.map((key, i) => ({ key, velocity: 100, offsetMs: i * beat, lengthMs: beat }));
  previewStore.set(pageNow() + keys.length * beat);
  engine.audition(notes, null).catch(() => previewStore.set(null));
}

// ---- ratings ----

export function ratingBpm(): number | null {
  const ex = open();
  return ex ? (lastHeardBpm ?? ex.currentBpm) : null;
}

export function unratedMsNow(): number {
  const st = state();
  return st.unratedMs + (st.stretchFrom !== null ? Math.max(0, actionNow() - st.stretchFrom) : 0);
}

export function askForRating(then: (() => void) | null = null): void {
  const request = ratingStore.get();
  if (request) {
    if (then) ratingStore.set({ ...request, then });
    return;
  }
  const bpm = ratingBpm();
  if (bpm !== null) ratingStore.set({ bpm, then });
}

function finishRating(): void {
  const request = ratingStore.get();
  ratingStore.set(null);
  request?.then?.();
}

const snapBpm = (bpm: number) => snap(bpm, 30, 300);

export function addProgressEntry(id: Id, rating: Rating, bpm: number, seconds: number): Promise<void> {
  return runMutation(
    {
      mutationKey: ["library", "progress", "add"],
      mutationFn: () => libraryApi.addProgressEntry(id, snapBpm(bpm), rating, seconds),
    },
    undefined,
  ).then(
    () => undefined,
    (error: unknown) => logError("exercise progress", error),
  );
}

function recordRated(rating: string, bpm: number, seconds: number): void {
  const ex = open();
  if (!ex) return;
  const props: Record<string, unknown> = {
    rating,
    exercise: ex.content.type,
    routine: ex.run !== null,
    bpm: snapBpm(bpm),
    seconds,
  };
  if (ex.pack) Object.assign(props, { pack: ex.pack.id, pack_version: ex.pack.version, pack_place: ex.pack.place ?? undefined });
  void invoke("usage_event", { name: "rated", props, screen: readCurrentRoute().destination }).catch(() => undefined);
}

export function rateExercise(rating: Rating, bpm: number): Promise<void> {
  const ex = open();
  if (!ex) {
    finishRating();
    return Promise.resolve();
  }
  const seconds = Math.round(unratedMsNow() / 1000);
  const written = addProgressEntry(ex.id, rating, bpm, seconds);
  recordRated(rating, bpm, seconds);
  dispatch({ type: "rated" });
  finishRating();
  return written;
}

export function skipRating(bpm: number): void {
  recordRated("none", bpm, Math.round(unratedMsNow() / 1000));
  finishRating();
}

export const closeRating = finishRating;

export function takeUnratedSeconds(): number {
  const seconds = Math.round(unratedMsNow() / 1000);
  dispatch({ type: "rated" });
  return seconds;
}

export function setStepEndedHandler(callback: (() => void) | null): void {
  stepEndedHandler = callback;
}

// A routine step stopped after its end plays its minutes again from the start.
export function rearmStepEnd(): void {
  stepEndedStore.set(false);
}

// Pauses a sounding exercise, for a rating that holds a navigation back.
export function holdForRating(then: () => void): boolean {
  const ex = open();
  if (!ex || ex.run !== null || unratedMsNow() < 30000) return false;
  const s = state().transport.status;
  if (s === "countingIn") exerciseCancelCountIn();
  else if (s === "playing") exercisePlayOrPause();
  askForRating(then);
  return true;
}

// ---- frames ----

let published: ExerciseFrame = initialFrame;

function publish(frame: ExerciseFrame): void {
  const same =
    Math.floor(frame.timerMs / 1000) === Math.floor(published.timerMs / 1000) &&
    frame.beat === published.beat &&
    frame.countInBeat === published.countInBeat &&
    frame.heardBpm === published.heardBpm;
  published = frame;
  if (!same) frameStore.set(frame);
}

export function exerciseFrame(now: number = pageNow()): void {
  const preview = previewStore.get();
  if (preview !== null && preview <= now) previewStore.set(null);
  const ex = open();
  if (!ex) return;
  let countInBeat: number | null = null;
  let heardBpm: number | null = null;
  let beat = -1;
  let stale: boolean;
  const status = () => state().transport.status;
  if (isMetronomeExercise(ex.content)) {
    stale = !awaitingStart && clock.stale(now);
    const anchor = awaitingStart ? null : clock.anchorAt(now);
    const exact = clock.exactAt(now);
    if (anchor && (status() === "playing" || status() === "countingIn") && !anchor.playing)
      dispatch({ type: "heard", playing: false, now, bar: anchor.bar });
    if (anchor && status() === "countingIn" && anchor.playing && exact >= 0)
      dispatch({ type: "heard", playing: true, now, bar: anchor.bar });
    if (status() === "countingIn" && anchor?.playing && exact < 0 && anchor.beat >= 0) countInBeat = anchor.beat + 1;
    if (status() === "playing" && anchor?.playing) {
      if (anchor.bpm > 0) heardBpm = Math.round(anchor.bpm);
      beat = anchor.beat;
    }
  } else {
    const read = tabControls?.read(now) ?? { countInBeat: null, heardBpm: null, stale: true };
    countInBeat = read.countInBeat;
    heardBpm = read.heardBpm;
    stale = read.stale;
  }
  if (heardBpm !== null) lastHeardBpm = heardBpm;
  const left = timeLeftMs(ex, state(), now);
  if (left !== null && !stepEndedStore.get() && !stale && status() === "playing" && left <= 0) {
    if (ex.run) {
      exerciseStop();
      stepEndedStore.set(true);
      stepEndedHandler?.();
    } else dispatch({ type: "roundEnded", now });
  }
  publish({ timerMs: heardTime(state(), now), beat, countInBeat, heardBpm });
}

export function resetExerciseFrame(): void {
  published = initialFrame;
  frameStore.set(initialFrame);
}

// While the screen shows an exercise: the metronome's anchors, on the page clock.
export function followMetronomeAnchors(): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void clockOffset().then((value) => (offset = value));
  onEngineAnchors((anchors) => {
    const ex = open();
    if (!ex || !isMetronomeExercise(ex.content)) return;
    let mine: Anchor[] = anchorsFor(anchors, "metronome", offset);
    if (awaitingStart) {
      const k = mine.findIndex((a) => a.jump && a.playing);
      if (k < 0) return;
      awaitingStart = false;
      mine = mine.slice(k);
    }
    clock.push(mine);
    // takes in what is due, so that the steady reports do not pile up while no frame reads them
    clock.anchorAt(pageNow());
  }).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    (error: unknown) => logError("exercise", error),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

// Whether the next frame can show something new: the exercise sounds (its timer, beat and count-in
// run), a tab exercise's player still moves, or a scale preview plays to its end.
export function exerciseMoving(): boolean {
  const s = state().transport.status;
  if (s === "playing" || s === "countingIn" || previewStore.get() !== null) return true;
  return open()?.content.type === "tab" && tabPlayerStore.get().moving;
}

// Frames only while the exercise moves; any change of the player's state asks for one again.
export function followExerciseFrames(): () => void {
  const loop = frameLoop(() => {
    exerciseFrame();
    return exerciseMoving();
  });
  const stores = [playerStore, openStore, previewStore, tabPlayerStore];
  const unsubscribe = stores.map((store) => store.subscribe(loop.wake));
  loop.wake();
  return () => {
    loop.stop();
    for (const stop of unsubscribe) stop();
    resetExerciseFrame();
  };
}

// ---- tab exercises ----

const barsKey = (content: OpenExercise["content"]) => (content.type === "tab" ? JSON.stringify(content.bars) : "");

// `shift` is the retuning's shift when the file was prepared retuned, else null.
export function openTabExercise(id: Id, loaded: { score: model.Score; model: TabModel; shift?: number | null }): () => void {
  let builtPlan: ExercisePlan | null = null;
  let pieceBpm = 120;
  let ramped = false;
  let inPlayer = false;

  const build = (rewrite: boolean, position: BarPosition | null) => {
    const ex = open();
    if (!ex || ex.id !== id || ex.content.type !== "tab") return;
    const content = ex.content;
    const tabState = tabPlayerStore.get();
    let loop: LoopState = { selection: null, loop: false };
    if (rewrite) loop = { selection: tabState.selection, loop: tabState.loop };
    else if (rememberedLoop?.id === id && rememberedLoop.bars === barsKey(content)) loop = rememberedLoop.state;
    const plan = exercisePlan(ex.currentBpm, ex.practice.ramp, loop);
    const built = exercisePerformance(loaded.score, loaded.model, content, plan);
    builtPlan = plan;
    pieceBpm = plan.bpm;
    ramped = built.performance.ramped;
    if (rewrite && inPlayer) {
      rewriteExercisePiece(id, { score: loaded.score, ...built }, position);
      return;
    }
    openExerciseTabInPlayer(id, loaded.score, {
      ...built,
      settings: {
        speedPercent: 100,
        countIn: ex.practice.countIn,
        click: state().click,
        loopOn: loop.loop,
        loopBars: loop.selection ? [loop.selection.first, loop.selection.last] : null,
        trackVolumes: ex.practice.trackVolumes,
        clickVolume: ex.practice.metronome.volume,
      },
      sounds: ex.practice.trackSounds,
      subdivision: ex.practice.subdivision,
      keepSound: (track: number, choice: TrackSoundChoice) =>
        updateExercisePractice((p) => ({
          ...p,
          trackSounds: [...p.trackSounds.filter((s) => s.track !== track), storedFromChoice(track, choice) as TrackSound].sort(
            (a, b) => a.track - b.track,
          ),
        })),
      rewrite: (at: BarPosition | null) => build(true, at),
    });
    inPlayer = true;
  };

  build(false, null);

  let lastTransport: Transport = tabPlayerStore.get().transport;
  let lastMix = tabPlayerStore.get().mix;
  const unsubscribe = tabPlayerStore.subscribe(() => {
    const tab = tabPlayerStore.get();
    const ex = open();
    if (!ex || ex.id !== id) return;
    if (tab.transport !== lastTransport) {
      const was = lastTransport.status;
      lastTransport = tab.transport;
      dispatch({ type: "mirror", transport: tab.transport, now: pageNow() });
      const starts = tab.transport.status === "playing" || tab.transport.status === "countingIn";
      // the tab player starts the piece; the exercise is marked played as a metronome one is
      if (starts && (was === "stopped" || was === "paused")) libraryApi.markExercisePlayed(id).catch(() => undefined);
    }
    if (tab.selection) rememberedLoop = { id, bars: barsKey(ex.content), state: { selection: tab.selection, loop: tab.loop } };
    if (tab.mix !== lastMix) {
      lastMix = tab.mix;
      const volumes = trackVolumesOf(tab.mix);
      updateExercisePractice((p) => ({ ...p, trackVolumes: volumes }));
    }
  });

  tabControls = {
    playOrPause() {
      const ex = open();
      const s = tabPlayerStore.get().transport.status;
      if (ex && builtPlan && (s === "stopped" || s === "paused")) {
        const tab = tabPlayerStore.get();
        const plan = exercisePlan(ex.currentBpm, ex.practice.ramp, { selection: tab.selection, loop: tab.loop });
        if (!samePlan(plan, builtPlan)) build(true, null);
      }
      tabPlayOrPause();
    },
    stop: () => tabStopPlaying(),
    cancelCountIn: () => tabCancelCountIn(),
    tempo(bpm) {
      if (!ramped && tabPlayerStore.get().transport.status !== "stopped") setExerciseSpeed(bpm / pieceBpm);
    },
    click: (on) => tabSetClick(on),
    clickVolume: (value) => tabSetClickVolume(value),
    subdivision: (value) => setExerciseSubdivision(value),
    countIn: (on) => tabSetCountIn(on),
    leave: () => closeTabPlayer(id),
    read() {
      const polled = tabFramePoll();
      const ex = open();
      const stopped = tabPlayerStore.get().transport.status === "stopped";
      const scale = !ramped && ex ? ex.currentBpm / pieceBpm : 1;
      return {
        countInBeat: polled.countInBeat,
        heardBpm: !stopped && polled.tempo !== null ? Math.round(polled.tempo * scale) : null,
        stale: false,
      };
    },
    loop: () => tabPlayerStore.get().loop,
    soundPack() {
      const ex = open();
      if (!ex || ex.content.type !== "tab") return undefined;
      return tabLoadedTrackPack(id, exerciseTracks(loaded.score.tracks.length, ex.content)[0]!);
    },
    retuned: () =>
      loaded.shift === undefined || loaded.shift === null ? { retuned: false } : { retuned: true, shift: loaded.shift },
  };
  const controls = tabControls;

  return () => {
    unsubscribe();
    if (tabControls === controls) {
      tabControls = null;
      closeTabPlayer(id);
    }
  };
}
