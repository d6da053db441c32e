import { useQueries, useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import type { Exercise, Preset, Routine } from "../../bridge/records";
import { navigate, type Destination } from "../../services/navigation";
import { Button } from "../../kit/button";
import { caption, cardFrame, entryDelay, pressableCard } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { screenIcons } from "../../kit/brand";
import { errorText, logError } from "../../services/log";
import { usageAttrs } from "../../services/usage";
import {
  formatPracticeTime,
  ProgressRing,
  ratingNames,
  relativeTime,
  ringPercent,
  routineSummary,
  targetFraction,
} from "../library";
import { libraryApi } from "../../services/library/libraryApi";
import { exercisesQuery, presetsQuery, routinesQuery, tabsQuery } from "../../services/library/queries";
import { progressPeriod } from "../../services/progressPeriod";
import { buildToday, greeting, todayDate, type RecentItem } from "./buildToday";
import { AccentDots, ChordPicture, ScalePicture, TabMotif, TempoDial, useDealers } from "./pictures";
import { contentLine, loopBars, needsNames, tabLine, type ContentNames } from "./texts";
import { weekLogsQuery } from "./weekLogs";

const starts: { group: string; items: { destination: Destination; line: string }[] }[] = [
  {
    group: "Practice",
    items: [
      {
        destination: "metronome",
        line: "A click or a drum groove to keep you in time, and a tempo ramp that speeds up as you play.",
      },
      { destination: "tabs", line: "Play along with Guitar Pro tabs. Slow them down and loop the hard bars." },
      {
        destination: "exercises",
        line: "Turn a lick, a chord change or a scale into an exercise with a target tempo, then chain exercises into routines.",
      },
    ],
  },
  {
    group: "Music Theory",
    items: [
      { destination: "chords", line: "Every chord in any tuning: see the fingering, hear it, build progressions." },
      { destination: "scales", line: "Scales and modes across the whole neck, in any key and tuning." },
    ],
  },
];

const startNames: Partial<Record<Destination, string>> = {
  metronome: "Metronome",
  tabs: "Tabs",
  exercises: "Exercises",
  chords: "Chords",
  scales: "Scales",
};

// Refreshes "now" for the relative times every minute.
function useMinute(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// Counts up once per visit in 450 ms with a cubic ease-out, unless motion is reduced; later
// changes show at once.
function useCountUp(target: number): number {
  const [progress, setProgress] = useState(() => (reducedMotion() ? 1 : 0));
  useEffect(() => {
    if (progress >= 1) return;
    const started = performance.now();
    let frame = 0;
    const step = (time: number) => {
      const done = Math.min(1, (time - started) / 450);
      setProgress(done);
      if (done < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // Only the first showing counts up.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return progress >= 1 ? target : target * (1 - (1 - progress) ** 3);
}

function PracticeTile({ today, week }: { today: number; week: number }) {
  const shownToday = useCountUp(today);
  const shownWeek = useCountUp(week);
  return (
    <button
      type="button"
      {...usageAttrs("today.practice-time")}
      className={classNames("flex gap-6 px-4 py-2.5", cardFrame, pressableCard)}
      onClick={() => {
        progressPeriod.set("week");
        navigate("progress");
      }}
    >
      {[
        ["TODAY", shownToday],
        ["LAST 7 DAYS", shownWeek],
      ].map(([label, seconds]) => (
        <span key={label} className="flex flex-col">
          <span className={caption}>{label}</span>
          <span className="text-heading font-semibold tabular-nums">{formatPracticeTime(seconds as number)}</span>
        </span>
      ))}
    </button>
  );
}

function Card({
  children,
  onOpen,
  className,
  label,
  usage,
}: {
  children: ReactNode;
  onOpen: () => void;
  className?: string;
  label: string;
  usage: Record<string, string>;
}) {
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={label}
      {...usage}
      className={classNames("entry flex cursor-pointer flex-col gap-2 p-4", cardFrame, pressableCard, className)}
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onOpen();
        }
      }}
    >
      {children}
    </div>
  );
}

// The "pick up where you left off" card; exercise and tab differ only in their lines and picture.
function HeroCard({
  kind,
  name,
  wide,
  onOpen,
  action,
  picture,
  children,
}: {
  kind: "exercise" | "tab";
  name: string;
  wide: boolean;
  onOpen: () => void;
  action: string;
  picture: ReactNode;
  children: ReactNode;
}) {
  return (
    <Card usage={usageAttrs("today.hero", kind)} label={name} className={wide ? "medium:col-span-2" : ""} onOpen={onOpen}>
      <span className={caption}>PICK UP WHERE YOU LEFT OFF</span>
      <div className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col gap-1.5">
          <Tag>{kind === "exercise" ? "EXERCISE" : "TAB"}</Tag>
          <span className="truncate text-large-title font-bold">{name}</span>
          {children}
          <Button
            className="mt-1 w-fit"
            onClick={(event) => {
              event.stopPropagation();
              onOpen();
            }}
          >
            {action}
          </Button>
        </div>
        {picture}
      </div>
    </Card>
  );
}

function Tag({ children }: { children: ReactNode }) {
  return (
    <span className="w-fit rounded-sm bg-brand-soft px-1.5 py-0.5 text-caption font-semibold tracking-caps text-brand">
      {children}
    </span>
  );
}

function ExercisePicture({
  exercise,
  motif,
  chord,
}: {
  exercise: Exercise;
  motif: (key: string) => number;
  chord: (key: string) => number;
}) {
  switch (exercise.content.type) {
    case "tab":
      return <TabMotif motif={motif(exercise.id)} className="h-12 w-28" />;
    case "chordChange":
      return <ChordPicture chord={chord(exercise.id)} className="size-12" />;
    case "scale":
      return <ScalePicture className="h-12 w-28" />;
    case "custom":
      return <TempoDial bpm={exercise.currentBpm} className="h-10 w-16" />;
  }
}

function ratingLine(
  exercise: Exercise,
  now: number,
  last: { rating: keyof typeof ratingNames; recordedAt: number } | null | undefined,
): string {
  if (exercise.bestGoodBpm !== null && exercise.bestGoodBpm >= exercise.targetBpm) return "Target reached";
  if (last === undefined) return "";
  if (last === null) return "Not rated yet";
  return `Last rated ${ratingNames[last.rating]} · ${relativeTime(last.recordedAt, now)}`;
}

function StepBar({ routine, exercises }: { routine: Routine; exercises: ReadonlyMap<string, Exercise> }) {
  const colours: Record<string, string> = { tab: "bg-brand", chordChange: "bg-good", scale: "bg-brand-2", custom: "bg-ok" };
  return (
    <span className="flex h-2 w-full overflow-hidden rounded-full bg-surface-2" aria-hidden="true">
      {routine.steps.map((step) => (
        <span
          key={step.id}
          className={classNames(
            "h-full border-r border-surface",
            colours[exercises.get(step.exerciseId)?.content.type ?? ""] ?? "bg-text-4",
          )}
          style={{ flexGrow: step.minutes }}
        />
      ))}
    </span>
  );
}

function openPreset(preset: Preset): void {
  navigate("metronome", preset.id);
}

// The names of chords, scales and tunings, loaded once an exercise on the screen needs them; the
// user tunings arriving or changing show again.
let loadedNames: ContentNames | null = null;
function useContentNames(needed: boolean): ContentNames | null {
  const [names, setNames] = useState(loadedNames);
  const [, setVersion] = useState(0);
  useEffect(() => {
    if (!needed) return;
    let stop: (() => void) | null = null;
    let left = false;
    import("./contentNames").then(
      (loaded) => {
        if (left) return;
        loadedNames = loaded.contentNames;
        setNames(loadedNames);
        stop = loaded.followNames(() => setVersion((n) => n + 1));
      },
      (error: unknown) => logError("today", error),
    );
    return () => {
      left = true;
      stop?.();
    };
  }, [needed]);
  return names;
}

export function TodayScreen() {
  const [tabs, exercises, routines, presets] = useQueries({ queries: [tabsQuery, exercisesQuery, routinesQuery, presetsQuery] });
  const week = useQuery(weekLogsQuery);
  const minute = useMinute();
  const { motif, chord } = useDealers();
  const [opened] = useState(() => Date.now());
  const now = week.data?.now ?? opened;

  const model = useMemo(
    () =>
      tabs.data && exercises.data && routines.data && presets.data && week.data
        ? buildToday({
            tabs: tabs.data.tabs,
            exercises: exercises.data.exercises,
            routines: routines.data,
            presets: presets.data.presets,
            logs: week.data.logs,
            now,
          })
        : null,
    [tabs.data, exercises.data, routines.data, presets.data, week.data, now],
  );
  const heroExercise = model?.hero?.kind === "exercise" ? model.hero.item : null;
  const lastEntry = useQuery({
    queryKey: ["library", "exercises", "progress", heroExercise?.id ?? ""],
    queryFn: async () => {
      const entries = await libraryApi.exerciseProgress(heroExercise!.id);
      return entries.length > 0 ? entries[entries.length - 1]! : null;
    },
    enabled: heroExercise !== null,
  });
  const exerciseMap = useMemo(() => new Map((exercises.data?.exercises ?? []).map((item) => [item.id, item])), [exercises.data]);
  const names = useContentNames(heroExercise !== null && needsNames(heroExercise.content));
  const heroLine = heroExercise ? contentLine(heroExercise.content, names) : "";

  const failure = [tabs, exercises, routines, presets].find((query) => query.error)?.error;
  const clock = Math.max(now, minute);
  const hour = new Date(clock).getHours();

  if (model?.start) {
    return (
      <div data-screen="today" className="h-full overflow-y-auto">
        <div className="mx-auto flex max-w-[960px] flex-col gap-7 px-8 pt-7 pb-10">
          <header className="flex flex-col gap-1">
            <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">Discover Quavelin</h1>
            <p className="m-0 text-callout text-text-3">
              {greeting(hour)}. Everything you need to practise guitar is here. Pick where to start.
            </p>
          </header>
          {starts.map(({ group, items }) => (
            <section key={group} aria-label={group} className="flex flex-col gap-2.5">
              <h2 className={classNames("m-0", caption)}>{group}</h2>
              <div className="grid grid-cols-2 gap-3 medium:grid-cols-3">
                {items.map(({ destination, line }, index) => {
                  const Icon = screenIcons[destination as Exclude<Destination, "licences">];
                  return (
                    <button
                      key={destination}
                      type="button"
                      {...usageAttrs("today.start", destination)}
                      style={entryDelay(index)}
                      className={classNames("entry flex flex-col items-start gap-3 p-4", cardFrame, pressableCard)}
                      onClick={() => navigate(destination)}
                    >
                      <span className="flex h-14 w-full items-center justify-start text-brand">
                        {destination === "metronome" && <TempoDial bpm={132} className="h-12 w-20" />}
                        {destination === "tabs" && <TabMotif motif={motif("start:tabs")} className="h-12 w-28" />}
                        {destination === "exercises" && (
                          <span className="flex gap-1">
                            {[0.45, 0.75, 1].map((fraction) => (
                              <ProgressRing key={fraction} fraction={fraction} size={30} />
                            ))}
                          </span>
                        )}
                        {destination === "chords" && <ChordPicture chord={2} className="size-12" />}
                        {destination === "scales" && <ScalePicture className="h-12 w-28" />}
                        {!["metronome", "tabs", "exercises", "chords", "scales"].includes(destination) && (
                          <Icon className="size-5" />
                        )}
                      </span>
                      <span className="flex flex-col gap-0.5">
                        <span className="text-heading font-semibold text-text">{startNames[destination]}</span>
                        <span className="text-callout text-text-3">{line}</span>
                      </span>
                    </button>
                  );
                })}
              </div>
            </section>
          ))}
        </div>
      </div>
    );
  }

  return (
    <div data-screen="today" className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[1200px] flex-col gap-7 px-8 pt-7 pb-10">
        <header className="flex items-end justify-between gap-4">
          <div className="flex flex-col gap-0.5">
            <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">Today</h1>
            <span className="text-callout text-text-3">{todayDate(clock)}</span>
          </div>
          {model?.practice && <PracticeTile today={model.practice.today} week={model.practice.week} />}
        </header>
        {failure ? (
          <p className="m-0 text-callout text-bad-text">
            The library can’t be read: {errorText(failure instanceof Error ? failure.message : failure)}
          </p>
        ) : null}
        {model && (
          <>
            {(model.hero || model.routine) && (
              <div className="grid grid-cols-1 gap-3 medium:grid-cols-2">
                {model.hero?.kind === "exercise" && (
                  <HeroCard
                    kind="exercise"
                    name={model.hero.item.name}
                    wide={!model.routine}
                    onOpen={() => navigate("exercises", model.hero!.item.id)}
                    action={`Practice at ${model.hero.item.currentBpm} BPM`}
                    picture={
                      <div className="flex flex-col items-center gap-1">
                        <ProgressRing fraction={targetFraction(model.hero.item)} size={72} label="" />
                        <span className="text-caption text-text-3">of target</span>
                        <ExercisePicture exercise={model.hero.item} motif={motif} chord={chord} />
                      </div>
                    }
                  >
                    {heroLine && <span className="text-callout text-text-3">{heroLine}</span>}
                    <span className="text-body tabular-nums">
                      {model.hero.item.currentBpm} BPM → {model.hero.item.targetBpm} target
                    </span>
                    <span className="text-callout text-text-3">{ratingLine(model.hero.item, clock, lastEntry.data)}</span>
                  </HeroCard>
                )}
                {model.hero?.kind === "tab" && (
                  <HeroCard
                    kind="tab"
                    name={model.hero.item.title}
                    wide={!model.routine}
                    onOpen={() => navigate("tabs", model.hero!.item.id)}
                    action="Play"
                    picture={<TabMotif motif={motif(model.hero.item.id)} className="h-16 w-36" />}
                  >
                    {tabLine(model.hero.item) && <span className="text-callout text-text-3">{tabLine(model.hero.item)}</span>}
                    <span className="text-body tabular-nums">{model.hero.item.practice.speedPercent}% speed</span>
                    <span className="text-callout text-text-3">Played {relativeTime(model.hero.at, clock)}</span>
                  </HeroCard>
                )}
                {model.routine && (
                  <Card
                    usage={usageAttrs("today.routine")}
                    label={model.routine.name}
                    className={model.hero ? "" : "medium:col-span-2"}
                    onOpen={() => navigate("routines", model.routine!.id)}
                  >
                    <span className="flex justify-between">
                      <span className={caption}>ROUTINE</span>
                      <span className="text-caption text-text-3">
                        ran {relativeTime(model.routine.lastRunAt ?? clock, clock)}
                      </span>
                    </span>
                    <span className="truncate text-large-title font-bold">{model.routine.name}</span>
                    <span className="text-callout text-text-3">{routineSummary(model.routine, clock)}</span>
                    <StepBar routine={model.routine} exercises={exerciseMap} />
                    <ul className="m-0 flex list-none flex-col gap-1 p-0">
                      {model.routine.steps.slice(0, 4).map((step) => (
                        <li key={step.id} className="flex justify-between text-callout">
                          <span className="truncate">{exerciseMap.get(step.exerciseId)?.name ?? "Unknown exercise"}</span>
                          <span className="text-text-3 tabular-nums">{step.minutes} min</span>
                        </li>
                      ))}
                      {model.routine.steps.length > 4 && (
                        <li className="text-callout text-text-3">+{model.routine.steps.length - 4} more</li>
                      )}
                    </ul>
                    <Button
                      className="mt-1 w-fit"
                      onClick={(event) => {
                        event.stopPropagation();
                        navigate("routines", model.routine!.id);
                      }}
                    >
                      Start routine
                    </Button>
                  </Card>
                )}
              </div>
            )}
            {model.recent.length > 0 && (
              <section aria-label="Recent" className="flex flex-col gap-2.5">
                <h2 className={classNames("m-0", caption)}>Recent</h2>
                <div className="grid grid-cols-2 gap-3 medium:grid-cols-4">
                  {model.recent.map((entry, index) => (
                    <RecentTile
                      key={`${entry.kind}:${entry.item.id}`}
                      entry={entry}
                      index={index}
                      now={clock}
                      motif={motif}
                      chord={chord}
                      exercises={exerciseMap}
                    />
                  ))}
                </div>
              </section>
            )}
            {model.almost.length > 0 && (
              <section aria-label="Almost there" className="flex flex-col gap-2.5">
                <h2 className={classNames("m-0 flex items-baseline gap-2", caption)}>
                  Almost there <span className="normal-case tracking-normal">Within 20 % of the target tempo</span>
                </h2>
                <div className={classNames("flex flex-col divide-y divide-border-soft", cardFrame)}>
                  {model.almost.map(({ exercise, fraction }) => (
                    <button
                      key={exercise.id}
                      type="button"
                      {...usageAttrs("today.exercise")}
                      className="flex items-center gap-3 px-4 py-2.5 text-left hover:bg-hover"
                      onClick={() => navigate("exercises", exercise.id)}
                    >
                      <ProgressRing fraction={fraction} size={28} />
                      <span className="min-w-0 flex-1 truncate text-body font-semibold">{exercise.name}</span>
                      <span className="text-callout text-text-3 tabular-nums">
                        {exercise.bestGoodBpm} → {exercise.targetBpm} BPM
                      </span>
                      <span className="w-12 text-right text-callout font-semibold tabular-nums">{ringPercent(fraction)}</span>
                    </button>
                  ))}
                </div>
              </section>
            )}
          </>
        )}
      </div>
    </div>
  );
}

function RecentTile({
  entry,
  index,
  now,
  motif,
  chord,
  exercises,
}: {
  entry: RecentItem;
  index: number;
  now: number;
  motif: (key: string) => number;
  chord: (key: string) => number;
  exercises: ReadonlyMap<string, Exercise>;
}) {
  let tag: string, name: string, line: string, picture: ReactNode, open: () => void;
  switch (entry.kind) {
    case "tab": {
      tag = "TAB";
      name = entry.item.title;
      const first = loopBars(entry.item) ?? (entry.item.artist.trim() || null);
      line = first ? `${first} · ${relativeTime(entry.at, now)}` : relativeTime(entry.at, now);
      picture = <TabMotif motif={motif(entry.item.id)} className="h-10 w-24" />;
      open = () => navigate("tabs", entry.item.id);
      break;
    }
    case "exercise":
      tag = "EXERCISE";
      name = entry.item.name;
      line = `${entry.item.currentBpm} BPM · ${relativeTime(entry.at, now)}`;
      picture = <ExercisePicture exercise={entry.item} motif={motif} chord={chord} />;
      open = () => navigate("exercises", entry.item.id);
      break;
    case "routine":
      tag = "ROUTINE";
      name = entry.item.name;
      line = routineSummary(entry.item, now);
      picture = <StepBar routine={entry.item} exercises={exercises} />;
      open = () => navigate("routines", entry.item.id);
      break;
    case "preset":
      tag = "PRESET";
      name = entry.item.name;
      line = `${entry.item.bpm} BPM · ${relativeTime(entry.at, now)}`;
      picture = <AccentDots accents={entry.item.accents} />;
      open = () => openPreset(entry.item);
      break;
  }
  return (
    <button
      type="button"
      {...usageAttrs("today.recent")}
      style={entryDelay(index)}
      className={classNames("entry flex min-w-0 flex-col items-start gap-2 p-3", cardFrame, pressableCard)}
      onClick={open}
    >
      <span className="flex h-12 w-full items-center">{picture}</span>
      <Tag>{tag}</Tag>
      <span className="w-full truncate text-body font-semibold">{name}</span>
      <span className="w-full truncate text-callout text-text-3">{line}</span>
    </button>
  );
}
