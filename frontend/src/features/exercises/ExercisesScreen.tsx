// The Exercises screen: the exercise list, the open exercise with its player bar and key hints, and
// the details panel with its settings, metronome and progress.
import { useQuery } from "@tanstack/react-query";
import {
  DropletIcon,
  MetronomeIcon,
  PanelRightCloseIcon,
  PanelRightOpenIcon,
  PlusCircleIcon,
  RepeatIcon,
  TimerIcon,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { Exercise, Id, ProgressEntry, Rating } from "../../bridge/records";
import { ignoreFailure, LibraryReadError, libraryMutation, runMutation } from "../../bridge/query";
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { type KeyHint, KeyHints } from "../../kit/key-hints";
import { pressOutsideScreen } from "../../kit/screen-keys";
import { Spinner } from "../../kit/spinner";
import { Switch } from "../../kit/switch";
import { EditableNumber } from "../../kit/value-controls";
import { useWidth } from "../../kit/use-width";
import { createStore } from "../../services/store";
import { libraryApi } from "../../services/library/libraryApi";
import { detailsColumn } from "../../services/settings";
import { exercisesQuery } from "../../services/library/queries";
import { logError } from "../../services/log";
import { leaveTo, navigate, parseRoute, routeHref, setLeaveGuard } from "../../services/navigation";
import { noUsage, recordControlUse, recordOption, usageAttrs } from "../../services/usage";
import { chordEntryById } from "../../theory/chordCatalogue";
import { ChordDiagram } from "../../widgets/chordDiagram";
import { scaleById, scaleTitle } from "../../theory/scales";
import { tuningById } from "../../theory/tunings";
import type { TabModel } from "../../score/tabModel";
import type { model } from "@coderline/alphatab";
import { ExercisesColumn, ratingNames } from "../library";
import {
  PlaybackCursor,
  problemKind,
  tabFileProblem,
  TabScore,
  type Line,
  type SelectEvent,
  type TabFileProblem,
} from "../notation";
import {
  focusKind,
  formatMinutesSeconds,
  isScreenKey,
  parseMinutesSeconds,
  PlayButton,
  PlayerBox,
  RampProgress,
  RampSettings,
  rampFraction,
  soundLabels,
  StopButton,
  subdivisionOptions,
  TapTempoButton,
  TempoDial,
  ToggleControl,
  VolumeControl,
  BeatsEditor,
  DrumBeatDisplay,
  styleBeats,
} from "../playback";
import {
  extractBars,
  followTabAnchors,
  MixerPlaceholder,
  MixerRows,
  type MixerTrack,
  openTabFile,
  soundTracksOf,
  tabChooseTrackSound,
  tabLoadedPiece,
  tabPlayerPosition,
  tabPlayerStore,
  tabSelectBars,
  tabSetLoop,
  tabView,
  trackName,
  type BarAction,
} from "../tabs";
import * as player from "../playback/exercise/exercisePlayer";
import { exerciseTypes } from "../playback/exercise/exerciseForm";
import { exerciseTracks } from "../playback/exercise/exercisePasses";
import {
  exerciseImportProgress,
  newExercise,
  openEditExerciseForm,
  openNewExerciseForm,
  openNewExerciseFormOfType,
} from "./formActions";

const clearFresh = () => newExercise.set(null);
import { durationSeconds, shownBpm } from "../playback/exercise/playerState";
import { chartSize, entryDate, mmss, plotArea, progressChart, progressColour, timeLeftText, timerText } from "../../widgets/exerciseView/progressChart";

const onOff = (on: boolean) => (on ? "on" : "off");

export function ExercisesScreen({ openId, editing = false }: { openId: Id | null; editing?: boolean }) {
  const list = useQuery(exercisesQuery);
  const importing = exerciseImportProgress.use();
  const fresh = newExercise.use();
  const exercises = list.data?.exercises;
  const stored = openId ?? storedOpenId();
  const exercise = stored ? exercises?.find((e) => e.id === stored) : undefined;
  useEffect(() => player.followMetronomeAnchors(), []);
  useEffect(() => followTabAnchors(), []);
  useEffect(() => {
    if (!editing || !exercise) return;
    void openEditExerciseForm(exercise);
    navigate("exercises", exercise.id);
  }, [editing, exercise]);
  const beforeRemove = useCallback(async (ids: string[]) => {
    await Promise.all(ids.map((id) => player.endExercise(id)));
  }, []);
  // the name of the exercise whose copy was refused for want of its tab file
  const [refusedCopy, setRefusedCopy] = useState<string | null>(null);
  const duplicate = useCallback((original: Exercise) => {
    const copy = () =>
      libraryApi.duplicateExercise(original.id).then(
        (made) => navigate("exercises", made.id),
        (error: unknown) => {
          if (!(error instanceof LibraryReadError && error.missing)) throw error;
          setRefusedCopy(original.name);
        },
      );
    runMutation(libraryMutation("exercises", "duplicate", copy), undefined).catch(ignoreFailure);
  }, []);
  const newButton = (
    <Button size="sm" variant="ghost" title="New Exercise (Ctrl+N)" {...usageAttrs("exercise.new")} onClick={openNewExerciseForm}>
      New…
    </Button>
  );
  return (
    <div className="flex h-full min-h-0">
      <ExercisesColumn
        openId={exercise?.id ?? null}
        headerAction={newButton}
        importing={importing}
        beforeRemove={beforeRemove}
        duplicate={duplicate}
        fresh={fresh}
        onFresh={clearFresh}
      />
      <div data-screen="exercises" className="flex min-h-0 min-w-0 flex-1 flex-col">
        {exercise ? (
          <ExerciseView key={exercise.id} exercise={exercise} />
        ) : exercises && exercises.length === 0 ? (
          <FirstExercise />
        ) : exercises ? (
          <div className="px-8 pt-7">
            <h1 className="m-0 font-heading text-title font-bold">No exercise open</h1>
            <p className="text-text-2">Pick one on the left, or create one.</p>
            <CreateButton />
          </div>
        ) : null}
      </div>
      <RatingDialog />
      <Dialog open={refusedCopy !== null} onOpenChange={(open) => !open && setRefusedCopy(null)}>
        <DialogContent className="wide:max-w-md" showCloseButton={false}>
          <DialogHeader>
            <DialogTitle>{`“${refusedCopy ?? ""}” could not be duplicated: its tab file was moved or deleted.`}</DialogTitle>
          </DialogHeader>
          <DialogFooter>
            <Button {...noUsage} onClick={() => setRefusedCopy(null)}>
              OK
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}

function storedOpenId(): Id | null {
  try {
    const value: unknown = JSON.parse(localStorage.getItem("quavelin.exercisesColumn") ?? "{}");
    const id = (value as { openExerciseId?: unknown } | null)?.openExerciseId;
    return typeof id === "string" ? id : null;
  } catch {
    return null;
  }
}

function CreateButton() {
  return (
    <Button {...usageAttrs("exercise.new")} onClick={openNewExerciseForm}>
      Create exercise
    </Button>
  );
}

function FirstExercise() {
  return (
    <div className="max-w-2xl px-8 pt-7">
      <h1 className="m-0 font-heading text-display font-bold">Your first exercise</h1>
      <div className="my-4 grid grid-cols-[repeat(auto-fill,minmax(150px,1fr))] gap-2">
        {exerciseTypes.map((t) => (
          <button
            key={t.type}
            type="button"
            className="flex flex-col items-start gap-1 rounded-lg border border-border p-3 text-left hover:border-brand"
            {...usageAttrs("exercises.start", t.type)}
            onClick={() => openNewExerciseFormOfType(t.type)}
          >
            <TypePicture type={t.type} />
            <span className="text-body font-semibold">{t.name}</span>
          </button>
        ))}
      </div>
      <p className="text-text-2">
        An exercise is one thing you want to play better, like a lick, a chord change or a scale, with a target tempo. Rate each
        go, and watch the tempo climb.
      </p>
      <ol className="flex list-decimal flex-col gap-1 pl-5">
        <li>Pick what to practise.</li>
        <li>Set the tempo you are aiming for.</li>
        <li>Play, then rate it with Track Progress +.</li>
      </ol>
      <CreateButton />
    </div>
  );
}

function TypePicture({ type }: { type: Exercise["content"]["type"] }) {
  const lines: Record<string, ReactNode> = {
    tab: [0, 1, 2, 3, 4, 5].map((k) => (
      <line key={k} x1="4" x2="60" y1={6 + k * 5} y2={6 + k * 5} stroke="currentColor" strokeWidth="0.8" />
    )),
    chordChange: [0, 1, 2].map((k) => (
      <rect key={k} x={6 + k * 18} y="6" width="14" height="22" rx="2" fill="none" stroke="currentColor" />
    )),
    scale: [0, 1, 2, 3, 4, 5, 6].map((k) => <circle key={k} cx={6 + k * 8.5} cy={30 - k * 3.5} r="2.6" fill="currentColor" />),
    custom: <path d="M22 32 L32 4 L42 32 Z M32 32 L40 10" fill="none" stroke="currentColor" />,
  };
  return (
    <svg aria-hidden viewBox="0 0 64 36" className="h-9 w-16 text-brand-light">
      {lines[type]}
    </svg>
  );
}

// ---- the open exercise ----

function useFollow<T>(store: { use: () => T }): T {
  return store.use();
}

// A routine's step shown in the exercise view: its timer, the strip above the player bar, the
// routine block atop the details and the step moves of the keys.
export interface StepRunView {
  stepId: string;
  seconds: number;
  strip: ReactNode;
  block: ReactNode;
  first: boolean;
  last: boolean;
  onNext: () => void;
  onPrevious: () => void;
  // a dialog of the routine is open: the player's keys wait
  keysHeld: boolean;
}

export function ExerciseView({ exercise, run = null }: { exercise: Exercise; run?: StepRunView | null }) {
  const stepId = run?.stepId ?? null;
  const seconds = run?.seconds ?? null;
  useEffect(() => {
    player.openExercise(exercise, stepId !== null && seconds !== null ? { stepId, seconds } : null);
  }, [exercise, stepId, seconds]);
  useEffect(() => {
    const id = exercise.id;
    return () => player.closeExercise(id, stepId);
  }, [exercise.id, stepId]);
  useEffect(() => player.followExerciseFrames(), []);
  useEffect(() => {
    if (stepId !== null) return;
    return setLeaveGuard((target, go) => {
      if (target.destination === "exercises" && target.rest[0] === exercise.id) return false;
      return player.holdForRating(go);
    });
  }, [exercise.id, stepId]);
  // the prepared score of a tab exercise, for its details' tracks
  const [tabScore, setTabScore] = useState<PreparedScore>(null);
  const tabReady = tabScore !== null && tabScore !== "failed";
  useExerciseKeys(exercise, exercise.content.type !== "tab" || tabReady, run);
  const open = useFollow(player.openStore);
  const live = open && open.id === exercise.id ? open : null;
  const [measure, width] = useWidth();
  const folded = width !== null && detailsFoldsAt(width);
  return (
    <div ref={measure} className="flex min-h-0 flex-1">
      <div className="relative flex min-w-0 flex-1 flex-col">
        {exercise.content.type === "tab" ? (
          <div className="relative flex min-h-0 flex-1 flex-col">
            <TabExercise exercise={exercise} onReady={setTabScore} />
          </div>
        ) : (
          <div className="min-h-0 flex-1 overflow-y-auto">
            <header className="px-8 pt-6 pb-2">
              <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">{exercise.name}</h1>
            </header>
            {live ? <MetronomeCentre exercise={exercise} /> : null}
          </div>
        )}
        {live ? <TargetMeter exercise={exercise} /> : null}
        {run?.strip}
        <PlayerBar exercise={exercise} ready={exercise.content.type !== "tab" || tabReady} run={run} />
      </div>
      <DetailsPanel exercise={exercise} folded={folded} score={tabScore} run={run} />
    </div>
  );
}

function selectAction(event: SelectEvent): BarAction {
  if (event.type === "drag")
    return { kind: "drag", from: { bar: event.from.bar, last: event.from.last }, to: { bar: event.to.bar, last: event.to.last } };
  const at = { bar: event.at.bar, last: event.at.last };
  return event.shift ? { kind: "shiftClick", at } : { kind: "click", at, tick: event.tick };
}

// A tab exercise's score once prepared, "failed" when it could not be, null meanwhile.
type PreparedScore = model.Score | "failed" | null;

type TabState =
  | { state: "preparing" }
  | { state: "ready"; score: model.Score; model: TabModel; shift: number | null }
  | { state: "failed"; reason: TabFileProblem };

function TabExercise({ exercise, onReady }: { exercise: Exercise; onReady: (score: PreparedScore) => void }) {
  const [prep, setPrep] = useState<TabState>({ state: "preparing" });
  const [drawn, setDrawn] = useState(false);
  const retuning = JSON.stringify(exercise.retuning);
  useEffect(() => {
    let current = true;
    libraryApi
      .readExercise(exercise.id)
      .then(
        (bytes) =>
          openTabFile(bytes, exercise.retuning).then(
            (opened) =>
              current && setPrep({ state: "ready", score: opened.score, model: opened.model, shift: opened.plan?.shift ?? null }),
            (error: unknown) => {
              logError("exercises", error);
              if (current) setPrep({ state: "failed", reason: "unsupported" });
            },
          ),
        (error: unknown) => {
          logError("exercises", error);
          if (current) setPrep({ state: "failed", reason: problemKind(error) });
        },
      )
      .catch(() => undefined);
    return () => {
      current = false;
    };
    // read again only for another retuning
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [exercise.id, retuning]);
  const ready = prep.state === "ready" ? prep : null;
  const failed = prep.state === "failed";
  useEffect(() => {
    if (!failed) return;
    onReady("failed");
    return () => onReady(null);
  }, [failed, onReady]);
  useEffect(() => {
    if (!ready) return;
    const close = player.openTabExercise(exercise.id, { score: ready.score, model: ready.model, shift: ready.shift });
    onReady(ready.score);
    return () => {
      onReady(null);
      close();
    };
    // the session follows the loaded file; tempo and practice reach it through the player
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, exercise.id]);
  if (prep.state === "failed")
    return (
      <div role="alert" className="px-8 pt-7">
        <h1 className="m-0 font-heading text-title font-bold">Could Not Load Exercise</h1>
        <p className="text-text-2">{tabFileProblem(prep.reason)}</p>
      </div>
    );
  return (
    <>
      {ready ? (
        <ExerciseScore exercise={exercise} score={ready.score} model={ready.model} onRendered={() => setDrawn(true)} />
      ) : null}
      {!drawn ? (
        <div role="status" className="absolute inset-0 flex items-center justify-center gap-2 text-text-2">
          <Spinner />
          <span>Preparing exercise…</span>
        </div>
      ) : null}
    </>
  );
}

function ExerciseScore({
  exercise,
  model,
  onRendered,
}: {
  exercise: Exercise;
  score: model.Score;
  model: TabModel;
  onRendered: () => void;
}) {
  const view = tabView.use();
  const st = tabPlayerStore.use();
  const content = exercise.content.type === "tab" ? exercise.content : null;
  const main = content ? Math.min(Math.max(0, content.track), model.tracks.length - 1) : 0;
  const [shown] = useState(() => extractBars(model, main, content?.bars ?? null));
  const passes = tabLoadedPiece()?.performance.passes ?? [];
  const homeTick = st.loop && st.selection ? (passes.find((p) => p.bar === st.selection!.first)?.start ?? 0) : 0;
  const tickAt = useCallback((time: number) => tabPlayerPosition(performance.timeOrigin + time), []);
  const header = (
    <header className="px-8 pt-6 pb-2">
      <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">{exercise.name}</h1>
    </header>
  );
  return (
    <TabScore
      model={shown}
      track={0}
      notation={view.notation}
      zoom={view.zoom}
      opensAt={st.loop && st.selection ? st.selection.first : null}
      preparing={false}
      header={header}
      overlay={(lines: Line[], scroller: HTMLElement | null) => (
        <PlaybackCursor
          lines={lines}
          zoom={view.zoom}
          masterBars={shown.masterBars}
          scroller={scroller}
          passes={passes}
          tickAt={tickAt}
          transport={st.transport.status}
          moving={st.moving}
          homeTick={homeTick}
          selection={st.selection}
          loop={st.loop}
          onSelect={(event) => tabSelectBars(selectAction(event))}
        />
      )}
      onRendered={onRendered}
      onFailed={(error) => logError("exercises", error)}
    />
  );
}

function MetronomeCentre({ exercise }: { exercise: Exercise }) {
  const content = exercise.content;
  const open = player.openStore.use();
  const st = player.playerStore.use();
  const frame = player.frameStore.use();
  const preview = player.previewStore.use();
  const centre = useRef<HTMLDivElement>(null);
  if (!open) return null;
  const sounding = st.transport.status === "playing" || st.transport.status === "countingIn";
  if (content.type === "chordChange") {
    const n = content.chords.length;
    const columns = n <= 3 ? n : n === 4 ? 2 : 3;
    return (
      <div className="px-8 py-4">
        <p className="text-text-2">Click a chord to hear it</p>
        <div className="grid gap-3" style={{ gridTemplateColumns: `repeat(${Math.max(1, columns)}, minmax(0, 1fr))` }}>
          {content.chords.map((id, k) => {
            const entry = chordEntryById(id);
            return (
              <button
                key={`${id}-${k}`}
                type="button"
                disabled={!entry}
                aria-label={entry ? `Strum ${entry.name}` : "Unknown chord"}
                className="flex items-center justify-center rounded-xl border border-border bg-surface py-4 hover:bg-hover disabled:opacity-50"
                {...usageAttrs("chord.strum")}
                onPointerDown={(event) => event.button === 0 && player.strumChord(id)}
              >
                <ChordDiagram entry={entry ?? null} shape={entry ? undefined : null} size="large" showName />
              </button>
            );
          })}
        </div>
      </div>
    );
  }
  if (content.type === "scale") {
    const pattern = scaleById(content.pattern);
    const tuning = tuningById(content.tuning);
    if (!pattern || !tuning) return null;
    return (
      <div className="flex flex-col items-start gap-3 px-8 py-4">
        <p className="m-0 text-title">{scaleTitle(content.root, pattern)}</p>
        <p className="m-0 text-text-2">{tuning.name}</p>
        <Button
          variant="outline"
          disabled={sounding}
          {...usageAttrs("exercise.preview", preview !== null ? "off" : "on")}
          onClick={player.toggleScalePreview}
        >
          {preview !== null ? "Stop Preview" : "Preview"}
        </Button>
      </div>
    );
  }
  const ramp = open.practice.ramp;
  return (
    <div ref={centre} className="mx-auto flex w-full max-w-[330px] flex-col items-center gap-4 px-4 py-4">
      {!ramp.on ? (
        <TempoDial tempo={open.currentBpm} onChange={player.setExerciseTempo} />
      ) : sounding ? (
        <RampProgress
          tempo={frame.heardBpm ?? shownBpm(open, st)}
          fraction={rampFraction(frame.heardBpm ?? shownBpm(open, st), ramp.start, ramp.target)}
          start={ramp.start}
          target={ramp.target}
        />
      ) : (
        <RampSettings
          ramp={ramp}
          onStart={(v) => player.setExerciseRampField("start", v)}
          onTarget={(v) => player.setExerciseRampField("target", v)}
          onIncrease={(v) => player.setExerciseRampField("increase", v)}
          onEvery={(v) => player.setExerciseRampField("every", v)}
        />
      )}
      {!ramp.on ? <TapTempoButton onTap={(at) => player.tapExerciseTempo(at)} /> : null}
      {open.practice.metronome.sound === "click" ? (
        <BeatsEditor accents={open.practice.accents} onBeats={player.setExerciseBeats} onToggle={player.toggleExerciseAccent} />
      ) : (
        <DrumBeatDisplay
          label={soundLabels.get(open.practice.metronome.sound) ?? ""}
          beats={styleBeats.get(open.practice.metronome.sound) ?? 4}
        />
      )}
    </div>
  );
}

function TargetMeter({ exercise }: { exercise: Exercise }) {
  const open = player.openStore.use();
  const st = player.playerStore.use();
  const frame = player.frameStore.use();
  if (!open) return null;
  const current = frame.heardBpm ?? shownBpm(open, st);
  const target = exercise.targetBpm;
  const share = target > 0 ? Math.min(1, current / target) : 0;
  const colour = progressColour(current, target);
  return (
    <div
      role="meter"
      aria-label="Tempo against the target"
      aria-valuemin={0}
      aria-valuemax={target}
      aria-valuenow={current}
      className="flex items-center gap-3 border-t border-border-soft px-6 pt-2"
    >
      <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-surface-2">
        <div className="h-full rounded-full" style={{ width: `${share * 100}%`, background: colour }} />
      </div>
      <span data-testid="target-meter" className="text-callout text-text-2 tabular-nums">
        <span style={{ color: colour }}>{current}</span> of {target} BPM
      </span>
    </div>
  );
}

// ---- player bar and keys ----

function PlayerBar({ exercise, ready, run }: { exercise: Exercise; ready: boolean; run: StepRunView | null }) {
  const st = player.playerStore.use();
  const open = player.openStore.use();
  const frame = player.frameStore.use();
  const tab = tabPlayerStore.use();
  const stepEnded = player.stepEndedStore.use();
  const status = st.transport.status;
  const sounding = status === "playing" || status === "countingIn";
  const isTab = exercise.content.type === "tab";
  const duration = open ? durationSeconds(open) : null;
  const leftMs = duration !== null ? Math.max(0, duration * 1000 - frame.timerMs) : 0;
  const countIn = open?.practice.countIn ?? false;
  return (
    <>
      <PlayerBox
        sideWidth={184}
        left={
          <>
            {isTab ? (
              <ToggleControl
                on={tab.loop}
                onChange={tabSetLoop}
                usage="transport.loop"
                icon={RepeatIcon}
                label="Loop"
                shortcut="L"
                disabled={!tab.selection}
                disabledReason="Drag across bars to loop them"
              />
            ) : null}
            <ToggleControl
              on={countIn}
              onChange={player.setExerciseCountIn}
              usage="transport.count-in"
              icon={TimerIcon}
              label="Count-in"
              shortcut="C"
              disabled={sounding}
            />
            <ToggleControl
              on={st.click}
              onChange={player.setExerciseClick}
              usage="transport.click"
              icon={MetronomeIcon}
              label="Click"
              shortcut="M"
            />
            {exercise.content.type === "scale" ? (
              <ToggleControl
                on={st.drone}
                onChange={player.setExerciseDrone}
                usage="transport.drone"
                icon={DropletIcon}
                label="Drone"
              />
            ) : null}
          </>
        }
        centre={
          <>
            <PlayButton playing={sounding} disabled={!ready} onClick={player.exercisePlayOrPause} usage="transport.play" />
            <StopButton disabled={status === "stopped"} onClick={player.exerciseStop} usage="transport.stop" />
          </>
        }
        right={
          <>
            <VolumeControl />
            <div className="flex min-w-16 flex-col items-center">
              <span data-testid="exercise-timer" className="text-headline tabular-nums">
                {duration !== null ? timeLeftText(stepEnded ? 0 : leftMs) : timerText(frame.timerMs)}
              </span>
              <span className="text-footnote text-text-3">{duration !== null ? "Time Left" : "Timer"}</span>
            </div>
          </>
        }
      />
      {ready ? <KeyHints hints={exerciseKeyHints(exercise, !!tab.selection && isTab, status, run)} /> : null}
      {frame.countInBeat !== null ? (
        <button
          type="button"
          aria-label="Cancel count-in"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 font-heading text-[12rem] font-bold text-white"
          {...usageAttrs("count-in.cancel")}
          onClick={player.exerciseCancelCountIn}
        >
          {frame.countInBeat}
        </button>
      ) : null}
    </>
  );
}

const canRate = (status: string) => status === "stopped" || status === "paused";

const sounds = (status: string) => status === "playing" || status === "countingIn";

function exerciseKeyHints(exercise: Exercise, selection: boolean, status: string, run: StepRunView | null): KeyHint[] {
  const ramp = exercise.practice.ramp.on;
  const routineKeys: KeyHint[] = run
    ? [
        { keys: ["N"], label: run.last ? "finish" : "next" },
        ...(!run.first && !sounds(status) ? [{ keys: ["P"], label: "previous" }] : []),
      ]
    : [];
  return [
    { keys: ["Space"], label: "play / pause" },
    { keys: ["Return"], label: "stop" },
    ...(ramp
      ? []
      : [
          { keys: ["↑", "↓"], label: "tempo" },
          { keys: ["T"], label: "tap tempo" },
        ]),
    ...(selection ? [{ keys: ["L"], label: "loop" }] : []),
    { keys: ["C"], label: "count-in" },
    { keys: ["M"], label: "click" },
    ...(!run && canRate(status) ? [{ keys: ["R"], label: "track progress +" }] : []),
    ...routineKeys,
  ];
}

function useExerciseKeys(exercise: Exercise, active: boolean, run: StepRunView | null): void {
  // the step's moves change with every step; the listener reads the newest
  const runRef = useRef(run);
  useEffect(() => {
    runRef.current = run;
  });
  useEffect(() => {
    if (!active) return;
    let tempoFrom: number | null = null;
    const settle = () => {
      const now = player.openExerciseRecord()?.currentBpm;
      if (tempoFrom !== null && now !== undefined && now !== tempoFrom)
        recordControlUse("tempo.number", "shortcut", { value: now });
      tempoFrom = null;
    };
    const onDown = (event: KeyboardEvent) => {
      if (!isScreenKey(event) || pressOutsideScreen(event) || player.ratingStore.get() !== null || runRef.current?.keysHeld)
        return;
      const kind = focusKind(event);
      if (kind === "text") return;
      const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
      const open = player.openExerciseRecord();
      const status = player.playerStore.get().transport.status;
      const sounding = status === "playing" || status === "countingIn";
      const tab = tabPlayerStore.get();
      const ramp = open?.practice.ramp.on ?? false;
      if (event.repeat && key !== "ArrowUp" && key !== "ArrowDown") {
        if ([" ", "Enter", "t", "l", "c", "m", "r", "n", "p", "Escape"].includes(key)) event.preventDefault();
        return;
      }
      let handled = true;
      switch (key) {
        case " ":
          recordControlUse("transport.play", "shortcut");
          player.exercisePlayOrPause();
          break;
        case "Enter":
          if (status !== "stopped") recordControlUse("transport.stop", "shortcut");
          player.exerciseStop();
          break;
        case "ArrowUp":
        case "ArrowDown":
          if (kind === "slider" || ramp || !open) {
            handled = false;
            break;
          }
          tempoFrom ??= open.currentBpm;
          player.nudgeExerciseTempo((key === "ArrowUp" ? 1 : -1) * (event.shiftKey ? 5 : 1));
          break;
        case "t":
          if (ramp) break;
          recordControlUse("tempo.tap", "shortcut");
          player.tapExerciseTempo();
          break;
        case "l":
          if (exercise.content.type !== "tab" || !tab.selection) break;
          if (status !== "countingIn") recordControlUse("transport.loop", "shortcut", { option: onOff(!tab.loop) });
          tabSetLoop(!tab.loop);
          break;
        case "c":
          if (sounding || !open) break;
          recordControlUse("transport.count-in", "shortcut", { option: onOff(!open.practice.countIn) });
          player.setExerciseCountIn(!open.practice.countIn);
          break;
        case "m": {
          const click = player.playerStore.get().click;
          recordControlUse("transport.click", "shortcut", { option: onOff(!click) });
          player.setExerciseClick(!click);
          break;
        }
        case "r":
          if (runRef.current || !canRate(status)) break;
          recordControlUse("exercise.track", "shortcut");
          player.askForRating();
          break;
        case "n":
          if (!runRef.current) {
            handled = false;
            break;
          }
          recordControlUse("routine.next", "shortcut");
          runRef.current.onNext();
          break;
        case "p":
          if (!runRef.current) {
            handled = false;
            break;
          }
          if (runRef.current.first || sounding) break;
          recordControlUse("routine.previous", "shortcut");
          runRef.current.onPrevious();
          break;
        case "Escape":
          if (status !== "countingIn") {
            handled = false;
            break;
          }
          recordControlUse("count-in.cancel", "shortcut");
          player.exerciseCancelCountIn();
          break;
        default:
          handled = false;
      }
      if (handled) event.preventDefault();
    };
    const onUp = (event: KeyboardEvent) => {
      if (event.key === "ArrowUp" || event.key === "ArrowDown") settle();
    };
    window.addEventListener("keydown", onDown);
    window.addEventListener("keyup", onUp);
    window.addEventListener("blur", settle);
    return () => {
      settle();
      window.removeEventListener("keydown", onDown);
      window.removeEventListener("keyup", onUp);
      window.removeEventListener("blur", settle);
    };
  }, [active, exercise.content.type]);
}

// ---- details panel ----

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 border-b border-border-soft px-4 py-3">
      <h3 className="m-0 text-callout font-semibold tracking-wide text-text-3 uppercase">{title}</h3>
      {children}
    </section>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex min-h-8 items-center justify-between gap-2 text-body">
      <span className="text-text-2">{label}</span>
      {children}
    </div>
  );
}

const typeName = (type: string) => exerciseTypes.find((t) => t.type === type)?.name ?? type;

// The details column folds to its rail where it would leave the exercise less than this; one the
// user opens anyway stays open while the app runs.
const detailsWidth = 380;
const exerciseMinWidth = 480;
const detailsFoldsAt = (viewWidth: number) => viewWidth - detailsWidth < exerciseMinWidth;
const detailsOpenedAnyway = createStore(false);

function DetailsPanel({
  exercise,
  folded,
  score,
  run,
}: {
  exercise: Exercise;
  folded: boolean;
  score: PreparedScore;
  run: StepRunView | null;
}) {
  const openedAnyway = detailsOpenedAnyway.use();
  const railed = detailsColumn.use() || (folded && !openedAnyway);
  const open = player.openStore.use();
  const st = player.playerStore.use();
  const frame = player.frameStore.use();
  const [target, setTarget] = useState<number | null>(null);
  const status = st.transport.status;
  const sounding = status === "playing" || status === "countingIn";
  const practice = open && open.id === exercise.id ? open.practice : exercise.practice;
  const currentBpm = open && open.id === exercise.id ? open.currentBpm : exercise.currentBpm;
  const ramp = practice.ramp;
  const settleTarget = (value: number) => {
    setTarget(value);
    libraryApi.setExerciseTarget(exercise.id, value).then(
      () => setTarget(null),
      (error: unknown) => {
        logError("exercises", error);
        setTarget(null);
      },
    );
  };
  const content = exercise.content;
  if (railed)
    return (
      <aside aria-label="Details" className="flex w-11 shrink-0 flex-col items-center gap-3 border-l border-border-soft py-3">
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Expand Details"
          {...usageAttrs("column.right", "expand")}
          onClick={() => {
            detailsColumn.set(false);
            if (folded) detailsOpenedAnyway.set(true);
          }}
        >
          <PanelRightOpenIcon className="size-4" />
        </Button>
        {run ? null : (
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label="Track Progress +"
            title={canRate(status) ? "Track Progress +" : "Pause to rate your progress"}
            disabled={!canRate(status)}
            {...usageAttrs("exercise.track")}
            onClick={() => player.askForRating()}
          >
            <PlusCircleIcon className="size-4" />
          </Button>
        )}
        <span className="text-callout font-semibold text-text-3 [writing-mode:vertical-rl]">Details</span>
      </aside>
    );
  return (
    <aside aria-label="Details" className="flex w-[380px] shrink-0 flex-col overflow-y-auto border-l border-border-soft">
      <header className="flex h-12 shrink-0 items-center justify-between gap-2 pr-2 pl-4">
        <h2 className="m-0 text-heading font-semibold">Details</h2>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Collapse Details"
          {...usageAttrs("column.right", "collapse")}
          onClick={() => {
            detailsColumn.set(true);
            detailsOpenedAnyway.set(false);
          }}
        >
          <PanelRightCloseIcon className="size-4" />
        </Button>
      </header>
      {run?.block}
      <Section title="Exercise">
        <Row label="Type">{typeName(content.type)}</Row>
        {content.type === "scale" ? <Row label="Tuning">{tuningById(content.tuning)?.name ?? content.tuning}</Row> : null}
        <Row label="Target">
          <EditableNumber
            usage="exercise.target"
            aria-label="Target tempo"
            value={target ?? exercise.targetBpm}
            min={30}
            max={300}
            suffix=" BPM"
            onChange={setTarget}
            onSettle={settleTarget}
          />
        </Row>
        {content.type === "chordChange" && !run ? (
          <Row label="Duration">
            <EditableNumber
              usage="exercise.duration"
              aria-label="Duration"
              value={practice.round}
              min={30}
              max={300}
              step={30}
              pxPerStep={18}
              format={formatMinutesSeconds}
              read={(text) => parseMinutesSeconds(text) ?? practice.round}
              onChange={(v) => !sounding && player.setExerciseDuration(v)}
            />
          </Row>
        ) : null}
      </Section>
      {exercise.instructions.trim() ? (
        <Section title="Instructions">
          <p className="m-0 text-body whitespace-pre-wrap">{exercise.instructions.trim()}</p>
        </Section>
      ) : null}
      <Section title="Metronome">
        <Row label="Tempo ramp">
          <Switch
            aria-label="Tempo ramp"
            checked={ramp.on}
            disabled={sounding}
            {...usageAttrs("metronome.ramp")}
            onCheckedChange={(on: boolean) => player.setExerciseRampOn(on)}
          />
        </Row>
        {content.type !== "custom" && ramp.on ? (
          <>
            {status === "playing" ? <Row label="Tempo">{frame.heardBpm ?? "–"} BPM</Row> : null}
            {(
              [
                ["start", "Start", 30, 300],
                ["target", "To", 30, 300],
                ["increase", "Increase", 1, 50],
                ["every", "Every", 1, 32],
              ] as const
            ).map(([field, label, min, max]) => (
              <Row key={field} label={label}>
                <EditableNumber
                  usage={`metronome.ramp.${field}`}
                  aria-label={`Ramp ${label}`}
                  value={ramp[field]}
                  min={min}
                  max={max}
                  suffix={field === "every" ? (ramp.every === 1 ? " bar" : " bars") : " BPM"}
                  onChange={(v) => !sounding && player.setExerciseRampField(field, v)}
                />
              </Row>
            ))}
          </>
        ) : null}
        {content.type !== "custom" && !ramp.on ? (
          <Row label="Tempo">
            <span className="flex items-center gap-2">
              <Button
                size="sm"
                variant="outline"
                title="Tap tempo (T)"
                {...usageAttrs("tempo.tap")}
                onPointerDown={(event) => event.button === 0 && player.tapExerciseTempo()}
              >
                Tap
              </Button>
              <EditableNumber
                usage="tempo.number"
                aria-label="Tempo"
                value={currentBpm}
                min={30}
                max={300}
                suffix=" BPM"
                onChange={player.setExerciseTempo}
              />
            </span>
          </Row>
        ) : null}
        {practice.metronome.sound === "click" ? (
          <Row label="Subdivision">
            <span className="flex gap-1">
              {subdivisionOptions.map((o) => (
                <Button
                  key={o.value}
                  size="sm"
                  variant={practice.subdivision === o.value ? "default" : "ghost"}
                  aria-pressed={practice.subdivision === o.value}
                  {...usageAttrs("metronome.subdivision", o.value)}
                  onClick={() => player.setExerciseSubdivisionValue(o.value)}
                >
                  {o.label}
                </Button>
              ))}
            </span>
          </Row>
        ) : null}
        {content.type !== "tab" ? (
          <Row label="Sound">
            <select
              aria-label="Metronome sound"
              className="h-8 rounded-md border border-border-strong bg-surface-2 px-2 text-body"
              value={practice.metronome.sound}
              onChange={(event) => {
                recordOption("metronome.sound", "button", event.target.value);
                player.setExerciseSound(event.target.value);
              }}
            >
              {[...soundLabels].map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </Row>
        ) : null}
      </Section>
      {content.type === "tab" ? <TracksSection exercise={exercise} content={content} score={score} /> : null}
      <ProgressSection exercise={exercise} canRate={canRate(status)} inRoutine={run !== null} />
    </aside>
  );
}

// The tab exercise's own tracks, main track first: volume, mute and sound, no solo. Volumes and
// sounds are kept in the exercise's practice; the metronome row is its click volume.
function TracksSection({
  exercise,
  content,
  score,
}: {
  exercise: Exercise;
  content: Extract<Exercise["content"], { type: "tab" }>;
  score: PreparedScore;
}) {
  const tracks = useMemo<MixerTrack[]>(() => {
    if (!score || score === "failed") return [];
    const order = exerciseTracks(score.tracks.length, content);
    const sounds = soundTracksOf(score, new Set(order));
    return order.flatMap((index) => {
      const sound = sounds.find((s) => s.index === index);
      return sound ? [{ sound, name: trackName({ index, name: score.tracks[index]?.name ?? "" }) }] : [];
    });
  }, [score, content]);
  return (
    <Section title="Tracks">
      {score === "failed" ? null : score ? (
        <MixerRows
          tracks={tracks}
          shown={tracks[0]?.sound.index ?? null}
          solo={false}
          onSound={(index, choice) => tabChooseTrackSound(exercise.id, index, choice)}
          onClickVolume={player.setExerciseClickVolume}
        />
      ) : (
        <MixerPlaceholder />
      )}
    </Section>
  );
}

const ratingColour: Record<Rating, string> = { good: "var(--good)", medium: "var(--brand)", bad: "var(--stop)" };

function ProgressSection({
  exercise,
  canRate: rateable,
  inRoutine,
}: {
  exercise: Exercise;
  canRate: boolean;
  inRoutine: boolean;
}) {
  const entries = useQuery({
    queryKey: ["library", "exercises", "progressEntries", exercise.id],
    queryFn: () => libraryApi.exerciseProgress(exercise.id),
  });
  const [clearing, setClearing] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const list = entries.data ?? [];
  return (
    <Section title="Progress">
      {inRoutine ? null : (
        <Button
          disabled={!rateable}
          title={rateable ? undefined : "Pause to rate your progress"}
          {...usageAttrs("exercise.track")}
          onClick={() => player.askForRating()}
        >
          Track Progress +
        </Button>
      )}
      {list.length === 0 ? (
        <div className="text-callout text-text-2">
          <p className="m-0 font-semibold">No progress yet</p>
          <p className="m-0">Press Track Progress + after a go to rate how it went.</p>
        </div>
      ) : (
        <>
          <ProgressPicture entries={list} target={exercise.targetBpm} />
          <Button
            variant="ghost"
            size="sm"
            {...usageAttrs("exercise.progress.entries", listOpen ? "off" : "on")}
            onClick={() => setListOpen(!listOpen)}
          >
            {list.length === 1 ? "1 session" : `${list.length} sessions`}
          </Button>
          {listOpen ? (
            <ul aria-label="Sessions" className="m-0 flex max-h-[208px] list-none flex-col gap-1 overflow-y-auto p-0">
              {[...list]
                .sort((a, b) => b.recordedAt - a.recordedAt)
                .map((entry) => (
                  <li key={entry.id} className="flex items-center gap-2 text-callout">
                    <span className="size-2 rounded-full" style={{ background: ratingColour[entry.rating] }} />
                    <span>{entryDate(entry.recordedAt)}</span>
                    <span style={{ color: ratingColour[entry.rating] }}>{ratingNames[entry.rating]}</span>
                    <span className="flex-1" />
                    <span className="tabular-nums">{entry.bpm} BPM</span>
                    <span className="text-text-3 tabular-nums">{mmss(entry.seconds)} min</span>
                  </li>
                ))}
            </ul>
          ) : null}
          <Button
            variant="ghost"
            size="sm"
            aria-label="Clear progress"
            {...usageAttrs("exercise.progress.clear")}
            onClick={() => setClearing(true)}
          >
            Clear Progress…
          </Button>
        </>
      )}
      <Dialog open={clearing} onOpenChange={setClearing}>
        <DialogContent showCloseButton={false}>
          <DialogHeader>
            <DialogTitle>Clear Progress?</DialogTitle>
          </DialogHeader>
          <p className="m-0 text-body">
            Deletes all {list.length} session {list.length === 1 ? "entry" : "entries"} for “{exercise.name}”. This can't be
            undone.
          </p>
          <DialogFooter>
            <Button variant="ghost" {...usageAttrs("exercise.progress.clear.confirm", "no")} onClick={() => setClearing(false)}>
              Cancel
            </Button>
            <Button
              {...usageAttrs("exercise.progress.clear.confirm", "yes")}
              onClick={() => {
                setClearing(false);
                runMutation(
                  libraryMutation("exercises", "clearProgress", () => libraryApi.clearProgress(exercise.id)),
                  undefined,
                ).catch((error: unknown) => logError("exercise progress", error));
              }}
            >
              Clear
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </Section>
  );
}

function ProgressPicture({ entries, target }: { entries: ProgressEntry[]; target: number }) {
  const chart = progressChart(entries, target);
  const { width, height, left } = chartSize;
  return (
    <svg role="img" aria-label="Progression" width={width} height={height} viewBox={`0 0 ${width} ${height}`}>
      <g transform={`translate(${left} 0)`}>
        {chart.yTicks.map((t) => (
          <g key={t.value}>
            <line x1={0} x2={plotArea.width} y1={t.y} y2={t.y} stroke="currentColor" strokeOpacity="0.1" />
            <text x={-4} y={t.y + 3} textAnchor="end" fontSize="10" fill="currentColor" fillOpacity="0.6">
              {t.value}
            </text>
          </g>
        ))}
        {chart.xTicks.map((t, k) => (
          <text key={k} x={t.x} y={plotArea.height + 13} textAnchor="middle" fontSize="10" fill="currentColor" fillOpacity="0.6">
            {t.label}
          </text>
        ))}
        <line x1={0} x2={plotArea.width} y1={chart.targetY} y2={chart.targetY} stroke="var(--good)" strokeDasharray="4 3" />
        {chart.dots.map((d) => (
          <circle key={d.entry.id} cx={d.x} cy={d.y} r={4.5} fill={ratingColour[d.entry.rating]} />
        ))}
      </g>
    </svg>
  );
}

// ---- rating ----

// Where a rating dialog's answers go: the exercise player's own request, or a routine's gate.
export interface RatingAnswers {
  request: { bpm: number } | null;
  rate: (rating: Rating, bpm: number) => void;
  skip: (bpm: number) => void;
  close: () => void;
}

const playerAnswers = (request: { bpm: number } | null): RatingAnswers => ({
  request,
  rate: (rating, bpm) => void player.rateExercise(rating, bpm),
  skip: player.skipRating,
  close: player.closeRating,
});

export function RatingDialog({ footer, answers }: { footer?: ReactNode; answers?: RatingAnswers }) {
  const own = player.ratingStore.use();
  const { request, rate, skip, close } = answers ?? playerAnswers(own);
  const [bpm, setBpm] = useState(120);
  const [shownFor, setShownFor] = useState<object | null>(null);
  if (request && request !== shownFor) {
    setShownFor(request);
    setBpm(request.bpm);
  }
  useEffect(() => {
    if (!request) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.repeat || event.metaKey || event.ctrlKey || event.altKey || focusKind(event) === "text") return;
      const rating = ({ "1": "good", "2": "medium", "3": "bad" } as const)[event.key as "1" | "2" | "3"];
      if (!rating) return;
      event.preventDefault();
      recordOption("rating.answer", "shortcut", rating);
      rate(rating, bpm);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [request, bpm, rate]);
  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && close()}>
      <DialogContent className="wide:max-w-sm">
        <DialogHeader>
          <DialogTitle>How Did It Go?</DialogTitle>
        </DialogHeader>
        <p className="m-0 flex items-center gap-2 text-body">
          at <EditableNumber usage="rating.tempo" aria-label="Tempo" value={bpm} min={30} max={300} onChange={setBpm} /> BPM
        </p>
        <div className="grid grid-cols-3 gap-2">
          {(["good", "medium", "bad"] as const).map((rating, k) => (
            <Button key={rating} variant="outline" {...usageAttrs("rating.answer", rating)} onClick={() => rate(rating, bpm)}>
              {ratingNames[rating]} <span className="text-text-3">{k + 1}</span>
            </Button>
          ))}
        </div>
        <Button variant="ghost" size="sm" {...usageAttrs("rating.answer", "none")} onClick={() => skip(bpm)}>
          Don't Track
        </Button>
        {footer}
      </DialogContent>
    </Dialog>
  );
}

// Opens an exercise on the Exercises screen once a pending rating is answered.
export function openExerciseById(id: Id): void {
  leaveTo(parseRoute(routeHref("exercises", id)), () => navigate("exercises", id));
}
