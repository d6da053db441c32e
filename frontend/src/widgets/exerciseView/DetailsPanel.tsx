// The details column of the open exercise: its settings, metronome, tracks and progress.
import { useQuery } from "@tanstack/react-query";
import { PanelRightCloseIcon, PanelRightOpenIcon, PlusCircleIcon } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import type { Exercise, ProgressEntry, Rating } from "../../bridge/records";
import { libraryMutation, refreshCollection, runMutation } from "../../bridge/query";
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Switch } from "../../kit/switch";
import { EditableNumber } from "../../kit/value-controls";
import { createStore } from "../../services/store";
import { libraryApi } from "../../services/library/libraryApi";
import { detailsColumn } from "../../services/settings";
import { logError } from "../../services/log";
import { recordOption, usageAttrs } from "../../services/usage";
import { ratingNames } from "../../features/library";
import { formatMinutesSeconds, parseMinutesSeconds, soundLabels, subdivisionOptions } from "../../features/playback";
import { MixerPlaceholder, MixerRows, type MixerTrack, trackName } from "../MixerRows";
import { useTapPress } from "../tempoControls";
import { soundTracksOf, tabChooseTrackSound, type Retuned } from "../../features/playback/tab";
import { useUserTunings } from "../../features/tunings";
import { RetuneButtons, retunedTrack, tuningRows } from "../retune";
import { exercisePlayer as player, exerciseTracks, exerciseTypes } from "../../features/playback/exercise";
import type { StepRunView } from "./ExerciseView";
import { canRate } from "./PlayerBar";
import type { PreparedScore } from "./TabExercise";
import { chartSize, entryDate, mmss, plotArea, progressChart } from "./progressChart";
import { useScaleTuning } from "./scaleTuning";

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
export const detailsFoldsAt = (viewWidth: number) => viewWidth - detailsWidth < exerciseMinWidth;
const detailsOpenedAnyway = createStore(false);

export function DetailsPanel({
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
  const tapPress = useTapPress(player.tapExerciseTempo);
  const scaleTuning = useScaleTuning(content);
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
        {content.type === "tab" && score && score !== "failed" ? (
          <FileTuningRows exercise={exercise} track={content.track} retuned={score} sounding={sounding} />
        ) : null}
        {content.type === "scale" ? <Row label="Tuning">{scaleTuning?.name ?? ""}</Row> : null}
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
              <Button size="sm" variant="outline" title="Tap tempo (T)" {...usageAttrs("tempo.tap")} {...tapPress}>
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

function storeExerciseRetuning(id: Exercise["id"], retuning: Exercise["retuning"]): void {
  runMutation(
    libraryMutation("exercises", "retune", async () => {
      await libraryApi.setExerciseRetuning(id, retuning);
      await refreshCollection("exercises");
    }),
    undefined,
  ).catch((error: unknown) => logError("exercises", error));
}

// The tuning rows of a tab exercise's file (its main track's tuning as it plays, and what a retune
// changed), with the buttons that play it in another tuning.
function FileTuningRows({
  exercise,
  track: wanted,
  retuned,
  sounding,
}: {
  exercise: Exercise;
  track: number;
  retuned: Retuned;
  sounding: boolean;
}) {
  const own = useUserTunings();
  const track = Math.min(Math.max(0, wanted), retuned.tracks.length - 1);
  const info = retuned.tracks[track];
  if (!info) return null;
  return tuningRows(retuned.score, track, own, retunedTrack(retuned, track)).map((row) => (
    <div key={row.label} className="flex min-h-8 items-start justify-between gap-2 py-1 text-body">
      <span className="text-text-2">{row.label}</span>
      <span className="flex min-w-0 flex-col items-end text-right">
        <span className="break-words">{row.value}</span>
        {row.lines.map((line) => (
          <span key={line.text} className="text-callout text-text-3">
            {line.text}
          </span>
        ))}
        {!info.percussion && (row.changeTuning || row.originalTuning) ? (
          <span className="flex flex-wrap justify-end gap-x-3">
            <RetuneButtons
              row={row}
              retuned={retuned}
              track={track}
              retuning={exercise.retuning}
              disabled={sounding}
              usage={{ change: "exercise.tuning", original: "exercise.tuning-original" }}
              onRetune={(retuning) => storeExerciseRetuning(exercise.id, retuning)}
            />
          </span>
        ) : null}
      </span>
    </div>
  ));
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
    const tracks = score.score.tracks;
    const order = exerciseTracks(tracks.length, content);
    const sounds = soundTracksOf(score.score, new Set(order));
    return order.flatMap((index) => {
      const sound = sounds.find((s) => s.index === index);
      return sound ? [{ sound, name: trackName({ index, name: tracks[index]?.name ?? "" }) }] : [];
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
