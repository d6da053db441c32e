// The tab player: plays one opened tab through the engine and keeps the user's practice
// settings for it. Only one tab is in the player at a time, and the newest tab to open wins.
import type { model } from "@coderline/alphatab";
import type { Id, PracticeSettings, TrackSound } from "../../../bridge/records";
import { refreshCollection } from "../../../bridge/query";
import { logError } from "../../../services/log";
import { createStore } from "../../../services/store";
import { followSounding } from "..";
import { libraryApi } from "../../../services/library/libraryApi";
import { buildPerformance } from "../midi";
import {
  type Anchor,
  AnchorClock,
  buildEnginePiece,
  buildSoundPlan,
  type BuiltEnginePiece,
  cachedPacks,
  choicesByTrack,
  createPracticeTracker,
  engine,
  type Gate,
  gateAnchors,
  gatePassed,
  initialTransport,
  keepsPendingPosition,
  msToTick,
  onPacksChange,
  pageNow,
  type Pass,
  type Performance,
  pieceSounds,
  prepareSoundPlan,
  reduceTransport,
  samePlan,
  serialSaveQueue,
  type SoundPlan,
  type SoundTrack,
  storedFromChoice,
  type Subdivision,
  subscribePieceAnchors,
  tabCountIn,
  tempoAt,
  type TrackSoundChoice,
  type Transport,
  type TransportAction,
} from "..";
import {
  barPositionAt,
  type BarPosition,
  barTickInPasses,
  type ExerciseBuild,
  type ExercisePiece,
  type TickRange,
} from "./tabExercise";
import {
  audibleChannels,
  channelGainCommands,
  engineSettingsCommands,
  emptyMixer,
  mixerReducer,
  trackVolume,
  volumeGain,
} from "./mixer";
import type { MixerAction, MixerState } from "./mixer";
import { defaultPractice, practiceFields, practiceSettingsOf, sameStored, type Selection } from "./practiceSettings";
import type { TabMasterBar, TabModel } from "../../../score/tabModel";
import { audibleTracks } from "./tabTracks";

export { audibleTracks, isVocalTrack } from "./tabTracks";

type Score = model.Score;

export interface TabPlayerState {
  transport: Transport;
  exercise: Id | null;
  loadingSounds: boolean;
  choices: ReadonlyMap<number, TrackSoundChoice>;
  plan: SoundPlan | null;
  speed: number;
  countIn: boolean;
  click: boolean;
  selection: Selection | null;
  loop: boolean;
  mix: MixerState;
  clickVolume: number;
  // what the player shows (position, tempo, count-in) may still change without a command: the
  // views ask for animation frames only while it is set
  moving: boolean;
}

export const tabPlayerStore = createStore<TabPlayerState>({
  transport: initialTransport,
  exercise: null,
  loadingSounds: false,
  choices: new Map(),
  plan: null,
  ...practiceFields(defaultPractice),
  mix: emptyMixer,
  moving: false,
});

// A tab exercise in the player: the exercise player's piece and the engine settings it sets.
interface LoadedExercise {
  piece: ExercisePiece;
  speedScale: number;
  subdivision: Subdivision;
}

interface LoadedTab {
  id: Id;
  exercise: LoadedExercise | null;
  midi: Performance;
  piece: BuiltEnginePiece;
  masterBars: TabMasterBar[];
  inEngine: Promise<void>;
  score: Score;
  model: TabModel;
  tracks: Set<number>;
  plan: SoundPlan;
  packs: Map<number, string>;
  rerouteOnPlay: boolean;
  shift: number | null;
}

const source = "tab player";
const ppq = 960;

class AnotherTabOpened extends Error {
  constructor() {
    super("another tab opened while this one loaded");
  }
}

export function shownTrackOf(score: Score, stored: number | null): number {
  return shownTrackAmong(audibleTrackList(score), stored);
}

// The same, told by the tracks that sound (a drawable tab's, before its score is there).
export function shownTrackAmong(audible: readonly number[], stored: number | null): number {
  if (stored !== null && audible.includes(stored)) return stored;
  return audible[0] ?? 0;
}

export function audibleTrackList(score: Score): number[] {
  return [...audibleTracks(score)];
}

export function soundTracksOf(score: Score, tracks: ReadonlySet<number>): SoundTrack[] {
  return score.tracks
    .filter((t) => tracks.has(t.index))
    .map((t) => ({
      index: t.index,
      program: t.playbackInfo.program,
      percussion: t.isPercussion,
      stringed: t.staves.some((s) => s.tuning.length > 0),
    }));
}

export function stepSpeedValue(speed: number, direction: 1 | -1): number {
  const next = direction > 0 ? Math.floor(speed / 5) * 5 + 5 : Math.ceil(speed / 5) * 5 - 5;
  return Math.min(100, Math.max(5, next));
}

// ---- bars, selections and loops ----

export interface BarSpan {
  bar: number;
  last: number;
}
// "select" is the keys' selection: the bars between two spans, the loop left as it is
export type BarAction =
  | { kind: "drag"; from: BarSpan; to: BarSpan }
  | { kind: "select"; from: BarSpan; to: BarSpan }
  | { kind: "shiftClick"; at: BarSpan }
  | { kind: "click"; at: BarSpan; tick?: number | null };

// A press or drag on a drawn score, as the score reports it, turned into the player's bar action.
export type ScorePress =
  { type: "drag"; from: BarSpan; to: BarSpan } | { type: "click"; at: BarSpan; shift: boolean; tick: number | null };

export function barActionOf(event: ScorePress): BarAction {
  if (event.type === "drag")
    return { kind: "drag", from: { bar: event.from.bar, last: event.from.last }, to: { bar: event.to.bar, last: event.to.last } };
  const at = { bar: event.at.bar, last: event.at.last };
  return event.shift ? { kind: "shiftClick", at } : { kind: "click", at, tick: event.tick };
}

export function selectBarsRule(
  state: { selection: Selection | null; loop: boolean },
  action: BarAction,
  current: BarSpan,
): { selection: Selection | null; loop: boolean; seek: { bar: number; tick: number | null } | null } {
  if (action.kind === "drag" || action.kind === "select") {
    const { from: a, to: b } = action;
    const selection = { first: Math.min(a.bar, b.bar), last: Math.max(a.last, b.last) };
    return { selection, loop: action.kind === "drag" || state.loop, seek: null };
  }
  const s = action.at;
  const sel = state.selection;
  if (action.kind === "shiftClick") {
    const selection = sel
      ? s.bar < sel.first
        ? { first: s.bar, last: sel.last }
        : { first: sel.first, last: s.last }
      : { first: Math.min(current.bar, s.bar), last: Math.max(current.last, s.last) };
    return { selection, loop: true, seek: null };
  }
  const outside = !!sel && (s.last < sel.first || s.bar > sel.last);
  return { selection: sel, loop: state.loop && !outside, seek: { bar: s.bar, tick: action.tick ?? null } };
}

export function loopRange(
  selection: Selection,
  passes: readonly Pass[],
  reference: number,
): { start: number; end: number } | null {
  const lastPasses = passes.filter((p) => p.bar === selection.last);
  const lastPass = lastPasses.find((p) => p.end > reference) ?? lastPasses[0];
  if (!lastPass) return null;
  const firstPass = passes.filter((p) => p.bar === selection.first && p.start < lastPass.end).at(-1);
  if (!firstPass) return null;
  return { start: firstPass.start, end: lastPass.end };
}

export function barTarget(
  bar: number,
  tick: number | null,
  passes: readonly Pass[],
  masterBars: readonly TabMasterBar[],
  reference: number,
): number | null {
  const own = passes.filter((p) => p.bar === bar);
  const pass = own.find((p) => p.end > reference) ?? own[0];
  if (!pass) return null;
  const barStart = masterBars[bar]?.start ?? 0;
  const target = pass.start + ((tick ?? barStart) - barStart);
  return Math.min(pass.end, Math.max(pass.start, target));
}

export function barAtTick(passes: readonly Pass[], tick: number): number | null {
  return (passes.find((p) => p.start <= tick && tick < p.end) ?? passes.at(-1))?.bar ?? null;
}

// ---- the player ----

let loaded: LoadedTab | null = null;
let shownTrack: { id: Id; track: number } | null = null;
let gate: Gate = null;
let lastAnchor: Anchor | null = null;
let pending: number | null = null;
let range: TickRange | null = null;
let heardSincePlay = false;
const clock = new AnchorClock();
const tracker = createPracticeTracker();
let followed: { id: Id; last: PracticeSettings } | null = null;

const state = () => tabPlayerStore.get();
const update = (patch: Partial<TabPlayerState>) => tabPlayerStore.set({ ...state(), ...patch });
const status = () => state().transport.status;

// Something moved what the player shows: the views poll again until framePoll finds it settled.
function stir(): void {
  if (!state().moving) update({ moving: true });
}

function moveTo(tick: number | null): void {
  pending = tick;
  stir();
}

// Playing or counting in, waiting for the engine's start, or the clock still running on to what
// the engine last said (a pause is heard a moment after it is pressed); a clock that heard nothing
// for a second has lost its engine and stops there.
function settled(time: number): boolean {
  const s = status();
  if (s === "playing" || s === "countingIn" || gate !== null) return false;
  return clock.settled(time) || clock.stale(time);
}

// An anchor that changes nothing shown: one of the engine's steady reports while it is stopped.
const quiet = (a: Anchor, before: Anchor | null) =>
  !a.playing && !a.jump && !a.ended && before !== null && a.scoreMs === before.scoreMs && a.countInBeat === before.countInBeat;

function handle(error: unknown): void {
  if (!(error instanceof AnotherTabOpened)) logError(source, error);
}

// Engine work for a tab runs after its chain settled; a failed chain skips it.
function run(tab: LoadedTab | null, f: () => Promise<unknown> | unknown): void {
  if (!tab) return;
  tab.inEngine.then(
    () => {
      if (loaded === tab) return Promise.resolve(f()).catch(handle);
    },
    () => undefined,
  );
}

function startPosition(): number {
  const ex = loaded?.exercise;
  if (!ex) return range?.start ?? 0;
  const st = state();
  return st.loop && st.selection ? barTickInPasses(ex.piece.performance, null, st.selection.first, 0) : 0;
}

// An exercise always loops: its own range (the last pass of a ramp), or the looped selection when
// the piece does not ramp.
function exerciseLoopRange(ex: LoadedExercise): TickRange {
  const st = state();
  const own = ex.piece.performance.loop;
  if (ex.piece.performance.ramped || !st.loop || !st.selection) return own;
  return loopRange(st.selection, ex.piece.performance.passes, 0) ?? own;
}

function loopRangeOf(tab: LoadedTab, reference: number): TickRange | null {
  if (tab.exercise) return exerciseLoopRange(tab.exercise);
  const st = state();
  return st.loop && st.selection ? loopRange(st.selection, tab.midi.passes, reference) : null;
}

const speedPercentOf = (tab: LoadedTab) => (tab.exercise ? tab.exercise.speedScale * 100 : state().speed);

function planOf(tab: { score: Score; tracks: Set<number> }): SoundPlan {
  return buildSoundPlan(soundTracksOf(tab.score, tab.tracks), state().choices, cachedPacks());
}

function reportPractice(): void {
  const s = status();
  if (s === "stopped" || s === "paused") heardSincePlay = false;
  const tab = loaded;
  const item =
    tab && state().exercise === null && s === "playing" && heardSincePlay ? ({ kind: "tab", id: tab.id } as const) : null;
  const now = pageNow();
  tracker.heard(item, item ? now : clock.soundedUntil(now), () => aboutStretch(tab));
}

function aboutStretch(tab: LoadedTab | null): Record<string, unknown> {
  const st = state();
  const about: Record<string, unknown> = { what: "tab", speed: st.speed, countIn: st.countIn, loop: st.loop, click: st.click };
  if (!tab) return about;
  const position = playerPosition();
  if (position !== null) about.bpm = Math.round((tempoAt(position, tab.midi.tempos) * st.speed) / 100);
  const song: Record<string, string> = {};
  if (tab.score.artist.trim()) song.artist = tab.score.artist;
  if (tab.score.title.trim()) song.title = tab.score.title;
  about.song = song;
  const shown = shownTrack?.id === tab.id ? shownTrack.track : null;
  const pack = shown !== null ? usagePack(tab.packs.get(shown)) : undefined;
  if (pack !== undefined) about.soundPack = pack;
  about.retuned = tab.shift !== null;
  if (tab.shift !== null) about.shift = tab.shift;
  return about;
}

// A pack as usage names it: a shipped pack's id, else "own".
function usagePack(pack: string | undefined): string | undefined {
  if (pack === undefined) return undefined;
  return cachedPacks().find((p) => p.id === pack)?.shipped ? pack : "own";
}

// The pack a track of the loaded tab sounds on; while its sounds still load (a play pressed at
// once), the pack it is planned on.
export function loadedTrackPack(id: Id, track: number): string | undefined {
  const tab = loaded;
  if (tab?.id !== id) return undefined;
  const entry = tab.plan.tracks.get(track);
  if (state().loadingSounds && entry?.kind === "pack") return usagePack(entry.instrument.pack);
  return usagePack(tab.packs.get(track));
}

function loadIntoEngine(tab: LoadedTab, tick: number): Promise<void> {
  update({ loadingSounds: true });
  const work = (async () => {
    const slots = await prepareSoundPlan(tab.plan, tab.midi.channels);
    if (loaded !== tab) throw new AnotherTabOpened();
    tab.piece = buildEnginePiece(tab.midi, pieceSounds(tab.model, tab.plan, slots));
    tab.packs = new Map();
    for (const [track] of slots) {
      const entry = tab.plan.tracks.get(track);
      if (entry?.kind === "pack") tab.packs.set(track, entry.instrument.pack);
    }
    await engine.load(tab.piece.piece);
    if (loaded !== tab) throw new AnotherTabOpened();
    const st = state();
    await Promise.all([
      ...engineSettingsCommands(tab.piece.channels, {
        speedScale: speedPercentOf(tab) / 100,
        click: st.click,
        clickVolume: st.clickVolume,
        mix: st.mix,
      }),
      engine.setClickSubdivision(tab.exercise?.subdivision ?? "none"),
      ...(range ? [engine.setLoop(range.start, range.end)] : []),
      engine.seek(tick),
    ]);
  })();
  void work.then(
    () => loaded === tab && update({ loadingSounds: false }),
    (error: unknown) => {
      if (loaded === tab) update({ loadingSounds: false });
      handle(error);
    },
  );
  return work;
}

// Makes the tab the loaded one, stopped at its start position, and loads it.
function takeIntoPlayer(
  id: Id,
  score: Score,
  build: { midi: Performance; model: TabModel; masterBars: TabMasterBar[] },
  shift: number | null,
  exercise: LoadedExercise | null,
): void {
  const tracks = new Set(build.midi.tracks);
  const plan = buildSoundPlan(soundTracksOf(score, tracks), state().choices, cachedPacks());
  update({ transport: initialTransport, exercise: exercise ? id : null, plan, moving: true });
  reportPractice();
  const tab: LoadedTab = {
    id,
    exercise,
    midi: build.midi,
    piece: buildEnginePiece(build.midi, pieceSounds(build.model, plan, new Map())),
    masterBars: build.masterBars,
    inEngine: Promise.resolve(),
    score,
    model: build.model,
    tracks,
    plan,
    packs: new Map(),
    rerouteOnPlay: false,
    shift,
  };
  loaded = tab;
  range = loopRangeOf(tab, 0);
  gate = null;
  lastAnchor = null;
  pending = startPosition();
  clock.reset();
  tab.inEngine = loadIntoEngine(tab, pending);
}

// A performance built elsewhere (the tab worker) is taken as it is; without one it is built here.
export function openTabInPlayer(id: Id, score: Score, model: TabModel, shift: number | null, prepared?: Performance): void {
  const midi = prepared ?? buildPerformance(score, audibleTracks(score));
  takeIntoPlayer(id, score, { midi, model, masterBars: model.masterBars }, shift, null);
}

// A tab exercise for the exercise player: its kept settings and sounds replace the store's, and
// nothing of it is written back as a tab's practice.
export function openExerciseTabInPlayer(id: Id, score: Score, piece: ExercisePiece): void {
  followed = null;
  update({ ...practiceFields(piece.settings), choices: choicesByTrack(piece.sounds) });
  const exercise: LoadedExercise = { piece, speedScale: 1, subdivision: piece.subdivision };
  takeIntoPlayer(id, score, { midi: piece.performance, model: piece.model, masterBars: piece.masterBars }, null, exercise);
}

export function closeTabPlayer(id: Id): void {
  const tab = loaded;
  if (!tab || tab.id !== id) return;
  if (status() !== "stopped") run(tab, () => engine.stop(0));
  void tab.inEngine.catch(() => undefined).then(() => undefined);
  update({ transport: initialTransport, exercise: null, loadingSounds: false, moving: true });
  reportPractice();
  loaded = null;
  gate = null;
  pending = null;
  range = null;
  clock.reset();
}

export function endTabPractice(id: Id): Promise<void> {
  closeTabPlayer(id);
  return tracker.logged();
}

export function loadedTabId(): Id | null {
  return loaded?.id ?? null;
}

// What a problem report names of the tab the player holds (not an exercise's): its practice
// settings as they stand, its mix and the sounds chosen for its tracks.
export function reportedTab(): { id: Id; settings: Record<string, unknown> } | null {
  if (!loaded || loaded.exercise || followed?.id !== loaded.id) return null;
  const st = state();
  return { id: loaded.id, settings: { practice: practiceSettingsOf(st), mix: st.mix, choices: st.choices } };
}

export function loadedPiece(): { performance: Performance; piece: BuiltEnginePiece; masterBars: TabMasterBar[] } | null {
  return loaded ? { performance: loaded.midi, piece: loaded.piece, masterBars: loaded.masterBars } : null;
}

// ---- practice settings storage ----

const practiceQueue = serialSaveQueue<Id, PracticeSettings>((id, practice) => libraryApi.setTabPractice(id, practice), {
  failed: (error) => logError("tab practice", error),
  settled: () => void refreshCollection("tabs"),
});

export function practiceWrites(): Promise<void> {
  return practiceQueue.idle();
}

tabPlayerStore.subscribe(() => {
  if (!followed) return;
  const current = practiceSettingsOf(state());
  if (sameStored(current, followed.last)) return;
  followed.last = current;
  practiceQueue.save(followed.id, current);
});

export function openTabPractice(id: Id, stored: PracticeSettings): void {
  followed = null;
  update({ ...practiceFields(stored), exercise: null });
  followed = { id, last: stored };
}

export function closeTabPractice(id: Id): void {
  if (followed?.id === id) followed = null;
}

export function setTrackChoices(stored: readonly TrackSound[]): void {
  update({ choices: choicesByTrack(stored), plan: null });
}

export function setShownTrack(id: Id, track: number): void {
  shownTrack = { id, track };
}

// ---- transport ----

function markPlayed(tab: LoadedTab): void {
  if (state().exercise === null) libraryApi.markTabPlayed(tab.id).catch(handle);
}

function dispatch(action: TransportAction): void {
  const before = state().transport;
  const { transport, effect } = reduceTransport(before, action);
  if (transport !== before) {
    update({ transport, moving: true });
    reportPractice();
  } else if (effect !== null) stir();
  if (!keepsPendingPosition(action, transport)) pending = null;
  const tab = loaded;
  if (!tab || effect === null) return;
  if (effect === "play" || effect === "playWithCountIn") {
    markPlayed(tab);
    if (tab.rerouteOnPlay) {
      tab.rerouteOnPlay = false;
      replan(tab);
    }
  }
  if (effect === "play") {
    gate = "awaited";
    run(tab, () => engine.play());
  } else if (effect === "playWithCountIn") {
    const start = Math.round(pending ?? (lastAnchor ? msToTick(lastAnchor.scoreMs, tab.midi.tempos, ppq) : 0));
    const c = tabCountIn(start, tab.midi.passes, tab.masterBars, tab.midi.tempos, ppq, speedPercentOf(tab));
    gate = "awaited";
    run(tab, () => engine.playWithCountIn(start, c.beats, c.beatMs, c.leadMs));
  } else if (effect === "pause") {
    gate = null;
    run(tab, () => engine.pause());
  } else {
    gate = null;
    const to = startPosition();
    moveTo(to);
    run(tab, () => engine.stop(to));
  }
}

export function playOrPause(): void {
  intoExerciseLoop();
  dispatch({ type: "playOrPause", countIn: state().countIn });
}

// An exercise that loops a selection starts inside it: from a bar outside, play moves to its start.
function intoExerciseLoop(): void {
  const tab = loaded;
  const st = state();
  const s = status();
  if (!tab?.exercise || !st.loop || !st.selection || (s !== "stopped" && s !== "paused")) return;
  const bar = barAtTick(tab.midi.passes, playerPosition() ?? 0);
  if (bar !== null && bar >= st.selection.first && bar <= st.selection.last) return;
  const to = startPosition();
  moveTo(to);
  run(tab, () => engine.seek(to));
}
export const stopPlaying = () => dispatch({ type: "stop" });
export const cancelCountIn = () => dispatch({ type: "cancelCountIn" });

export function seekTo(tick: number): void {
  const tab = loaded;
  if (!tab) return;
  if (status() !== "playing" || pending !== null) pending = tick;
  stir();
  run(tab, () => engine.seek(tick));
  dispatch({ type: "seek" });
}

export function playerPosition(time: number = pageNow()): number | null {
  const tab = loaded;
  if (!tab) return null;
  if (pending !== null) return pending;
  const tick = msToTick(clock.positionAt(time), tab.midi.tempos, ppq);
  return status() === "playing" ? withinLoop(tick, range) : tick;
}

// The clock runs on past a loop's end until the engine's jump back is heard; the position wraps
// as the engine does, so the cursor never shows a frame beyond the loop.
export function withinLoop(tick: number, loop: TickRange | null): number {
  if (!loop || tick < loop.end || loop.end <= loop.start) return tick;
  return loop.start + ((tick - loop.end) % (loop.end - loop.start));
}

// ---- speed, click and count-in ----

export function setSpeed(value: number): void {
  const speed = Math.min(100, Math.max(5, Math.round(value)));
  if (speed === state().speed) return;
  update({ speed });
  run(loaded, () => engine.setSpeed(speed / 100));
}

export const stepSpeed = (direction: 1 | -1) => setSpeed(stepSpeedValue(state().speed, direction));
export const setCountIn = (on: boolean) => update({ countIn: on });

export function setClick(on: boolean): void {
  update({ click: on });
  run(loaded, () => engine.setClick(on));
}

export function setClickVolume(value: number): void {
  const clickVolume = Math.min(110, Math.max(0, Math.round(value)));
  if (clickVolume === state().clickVolume) return;
  update({ clickVolume });
  run(loaded, () => engine.setClickGain(volumeGain(clickVolume)));
}

// ---- selections and loops ----

function applyLoop(): number | null {
  const tab = loaded;
  if (!tab) return null;
  const position = playerPosition() ?? 0;
  range = loopRangeOf(tab, position);
  const r = range;
  run(tab, () => (r ? engine.setLoop(r.start, r.end) : engine.clearLoop()));
  if (status() === "stopped") {
    const to = startPosition();
    moveTo(to);
    run(tab, () => engine.seek(to));
    return to;
  }
  if (r && (position < r.start || position >= r.end)) {
    seekTo(r.start);
    return r.start;
  }
  return null;
}

export function setLoop(on: boolean): void {
  const st = state();
  if (!st.selection || st.loop === on || status() === "countingIn") return;
  update({ loop: on });
  const tab = loaded;
  if (tab?.exercise?.piece.performance.ramped) rewriteKeeping(tab, tab.exercise, null);
  else applyLoop();
}

export function currentBarSpan(): BarSpan {
  const position = playerPosition() ?? 0;
  const bar = loaded ? (barAtTick(loaded.midi.passes, position) ?? 0) : 0;
  return { bar, last: bar };
}

export function selectBars(action: BarAction, current: BarSpan = currentBarSpan()): number | null {
  const tab = loaded;
  if (!tab || status() === "countingIn") return null;
  if (tab.exercise) return selectExerciseBars(tab, tab.exercise, action, current);
  const rule = selectBarsRule(state(), action, current);
  update({ selection: rule.selection, loop: rule.loop });
  // bars selected without a loop leave the loop and the position alone
  if (!rule.seek) return rule.loop ? applyLoop() : null;
  const reference = rule.loop && range ? range.start : (playerPosition() ?? 0);
  const target = barTarget(rule.seek.bar, rule.seek.tick, tab.midi.passes, tab.masterBars, reference);
  if (!rule.loop && range) {
    range = null;
    run(tab, () => engine.clearLoop());
  }
  if (target === null) return null;
  seekTo(target);
  return target;
}

// The same rule on an exercise, in bar positions: a change of the loop (a drag or a shift-click
// always is one) on a ramped piece needs a new piece, since its passes hold only the looped bars.
function selectExerciseBars(tab: LoadedTab, ex: LoadedExercise, action: BarAction, current: BarSpan): number | null {
  const before = state();
  const rule = selectBarsRule(before, action, current);
  const changed = action.kind === "select" ? rule.loop : action.kind !== "click" || rule.loop !== before.loop;
  update({ selection: rule.selection, loop: rule.loop });
  const seek = rule.seek;
  const clicked = seek
    ? { bar: seek.bar, offset: seek.tick === null ? 0 : seek.tick - (ex.piece.barStarts[seek.bar] ?? 0) }
    : null;
  if (changed && ex.piece.performance.ramped) return rewriteKeeping(tab, ex, clicked);
  if (!clicked) return action.kind === "select" && !rule.loop ? null : applyLoop();
  if (changed) {
    const r = (range = exerciseLoopRange(ex));
    run(tab, () => engine.setLoop(r.start, r.end));
  }
  const reference = status() === "playing" ? playerPosition() : null;
  const target = barTickInPasses(ex.piece.performance, reference, clicked.bar, clicked.offset);
  seekTo(target);
  return target;
}

// Asks the exercise for a new piece, keeping the clicked bar, else (unless stopped) the looped
// bars' start or the bar playing now. Answers the tick the new piece waits at for a clicked bar.
function rewriteKeeping(tab: LoadedTab, ex: LoadedExercise, clicked: BarPosition | null): number | null {
  const st = state();
  const stopped = status() === "stopped";
  let keep = clicked;
  if (!keep && !stopped) {
    const bar = st.loop && st.selection ? st.selection.first : barAtTick(tab.midi.passes, playerPosition() ?? 0);
    keep = bar === null ? null : { bar, offset: 0 };
  }
  ex.piece.rewrite(keep);
  if (!clicked) return null;
  if (stopped) dispatch({ type: "seek" });
  return pending;
}

export function rewriteExercisePiece(
  id: Id,
  build: ExerciseBuild & { barStarts?: number[] },
  position: BarPosition | null = null,
): void {
  const tab = loaded;
  const ex = tab?.exercise;
  if (!tab || !ex || tab.id !== id) return;
  if (status() === "countingIn") dispatch({ type: "cancelCountIn" });
  const current = playerPosition();
  const keep = position ?? (current === null ? null : barPositionAt(tab.midi.passes, current));
  const { performance, model, masterBars, barStarts = ex.piece.barStarts } = build;
  ex.piece = { ...ex.piece, performance, model, masterBars, barStarts };
  ex.speedScale = 1;
  tab.score = build.score;
  tab.model = build.model;
  tab.masterBars = build.masterBars;
  tab.midi = build.performance;
  tab.tracks = new Set(build.performance.tracks);
  tab.plan = planOf(tab);
  update({ plan: tab.plan });
  range = exerciseLoopRange(ex);
  const at = (p: BarPosition) => barTickInPasses(build.performance, null, p.bar, p.offset);
  const target = position ? at(position) : status() === "stopped" ? startPosition() : keep ? at(keep) : 0;
  reloadPiece(tab, target);
}

export function setExerciseSpeed(scale: number): void {
  const tab = loaded;
  const ex = tab?.exercise;
  if (!tab || !ex || !(scale > 0 && Number.isFinite(scale)) || scale === ex.speedScale) return;
  ex.speedScale = scale;
  run(tab, () => engine.setSpeed(scale));
}

export function setExerciseSubdivision(subdivision: Subdivision): void {
  const tab = loaded;
  const ex = tab?.exercise;
  if (!tab || !ex || subdivision === ex.subdivision) return;
  ex.subdivision = subdivision;
  run(tab, () => engine.setClickSubdivision(subdivision));
}

// ---- mix and sounds ----

export function mixAction(action: MixerAction): void {
  const before = state().mix;
  const mix = mixerReducer(before, action);
  update({ mix });
  const tab = loaded;
  if (!tab) return;
  const channels = tab.piece.channels;
  if (action.type === "volume") {
    if (trackVolume(before, action.track) !== trackVolume(mix, action.track))
      run(tab, () => Promise.all(channelGainCommands(channels, action.track, mix)));
  } else run(tab, () => engine.setAudibleChannels(audibleChannels(channels, mix)));
}

function reloadPiece(tab: LoadedTab, at?: number): void {
  if (status() === "countingIn") dispatch({ type: "cancelCountIn" });
  const position = Math.round(at ?? playerPosition() ?? startPosition());
  const wasPlaying = status() === "playing";
  if (wasPlaying) {
    run(tab, () => engine.pause());
    gate = "awaited";
  }
  moveTo(position);
  const earlier = tab.inEngine;
  tab.inEngine = earlier.catch(() => undefined).then(() => (loaded === tab ? loadIntoEngine(tab, position) : undefined));
  if (wasPlaying) dispatch({ type: "restart" });
}

// Plans the sounds again and reloads the piece when the plan changed.
function replan(tab: LoadedTab): void {
  const plan = planOf(tab);
  if (samePlan(plan, tab.plan)) return;
  tab.plan = plan;
  update({ plan });
  reloadPiece(tab);
}

export function chooseTrackSound(id: Id, track: number, choice: TrackSoundChoice): void {
  const tab = loaded;
  if (!tab || tab.id !== id) return;
  const choices = new Map(state().choices);
  choices.set(track, choice);
  update({ choices });
  if (tab.exercise) tab.exercise.piece.keepSound(track, choice);
  else libraryApi.setTabTrackSound(id, storedFromChoice(track, choice)).catch(handle);
  replan(tab);
}

onPacksChange(() => {
  const tab = loaded;
  if (!tab) return;
  if (status() === "stopped" || status() === "paused") replan(tab);
  else tab.rerouteOnPlay = true;
});

export function retunedTab(id: Id, score: Score, model: TabModel, shift: number | null, prepared?: Performance): void {
  const tab = loaded;
  if (!tab || tab.id !== id || state().exercise !== null || tab.score === score) return;
  tab.shift = shift;
  tab.score = score;
  tab.model = model;
  tab.tracks = audibleTracks(score);
  tab.masterBars = model.masterBars;
  tab.midi = prepared ?? buildPerformance(score, tab.tracks);
  tab.plan = planOf(tab);
  update({ plan: tab.plan });
  reloadPiece(tab);
}

export function resetPractice(): void {
  const tab = loaded;
  const s = status();
  if (state().exercise !== null || (s !== "stopped" && s !== "paused")) return;
  const hadSelection = state().selection !== null;
  const fields = practiceFields(defaultPractice);
  update(fields);
  if (tab)
    run(tab, () =>
      Promise.all(
        engineSettingsCommands(tab.piece.channels, {
          speedScale: fields.speed / 100,
          click: fields.click,
          clickVolume: fields.clickVolume,
          mix: fields.mix,
        }),
      ),
    );
  if (hadSelection) applyLoop();
}

// ---- anchors and frames ----

export function followAnchors(): () => void {
  return subscribePieceAnchors(
    (anchors) => {
      const was = gate;
      const g = gateAnchors(gate, anchors);
      gate = g.gate;
      if (was === "awaited" && g.gate !== "awaited") {
        heardSincePlay = true;
        reportPractice();
      }
      clock.push(g.taken);
      // takes in what is due, so that the steady reports do not pile up while no view polls
      clock.anchorAt(pageNow());
      const moved = g.gate !== was || g.taken.some((a, i) => !quiet(a, i > 0 ? g.taken[i - 1]! : lastAnchor));
      lastAnchor = g.taken.at(-1) ?? lastAnchor;
      if (moved) stir();
      if (g.taken.some((a) => a.ended)) dispatch({ type: "ended" });
    },
    (error) => logError(source, error),
  );
}

export function framePoll(time: number = pageNow()): { countInBeat: number | null; tempo: number | null } {
  const a = clock.anchorAt(time);
  if (gatePassed(gate, time)) {
    gate = null;
    if (a) dispatch({ type: "heard", playing: a.playing });
  }
  const countInBeat = status() === "countingIn" && gate === null && a && a.countInBeat > 0 ? a.countInBeat : null;
  const position = playerPosition(time);
  const tempo = loaded && position !== null ? tempoAt(position, loaded.midi.tempos) : null;
  if (state().moving && settled(time)) update({ moving: false });
  return { countInBeat, tempo };
}

followSounding(tabPlayerStore, (state) => state.transport.status === "playing" || state.transport.status === "countingIn");
