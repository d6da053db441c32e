import { useQueries, useQuery } from "@tanstack/react-query";
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { navigate } from "../../services/navigation";
import { Button } from "../../kit/button";
import { caption, cardFrame } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { compactFor } from "../../kit/small-window";
import { useWidth } from "../../kit/use-width";
import { errorText } from "../../services/log";
import { usageAttrs } from "../../services/usage";
import { formatPracticeTime, monthNames, plural, ratingNames } from "../library";
import { exercisesQuery, historyQuery, tabsQuery } from "../../services/library/queries";
import {
  buildProgress,
  calendarFirst,
  calendarMove,
  chartMove,
  kindNames,
  kinds,
  periods,
  pickEquals,
  type Column,
  type HeldPick,
  type KindSeconds,
  type MostPractised,
  type Pick,
  type ProgressModel,
} from "./buildProgress";
import { dayOf } from "./days";
import { progressPeriod } from "../../services/progressPeriod";
import { comparisonText, dayMonth, longDay, monthTitle, rangeText, runText, short, shortDay, spanOf } from "./texts";

export const kindColours: Record<(typeof kinds)[number], string> = {
  tab: "bg-brand",
  exercise: "bg-good",
  metronome: "bg-ok",
  chords: "bg-brand-2",
};

function timeOrNone(seconds: number): string {
  return seconds > 0 ? formatPracticeTime(seconds) : "no practice";
}

function Section({
  title,
  note,
  children,
  className,
}: {
  title: string;
  note?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section aria-label={title} className={classNames("flex flex-col gap-3 p-4", cardFrame, className)}>
      <h2 className={classNames("m-0 flex items-baseline justify-between gap-2", caption)}>
        {title}
        {note && <span className="normal-case tracking-normal">{note}</span>}
      </h2>
      {children}
    </section>
  );
}

function KindsBar({ seconds }: { seconds: KindSeconds }) {
  const total = seconds.reduce((sum, value) => sum + value, 0);
  if (total === 0) return null;
  return (
    <span className="flex h-2 w-full overflow-hidden rounded-full bg-surface-2" aria-hidden="true">
      {kinds.map((kind, index) =>
        seconds[index]! > 0 ? <span key={kind} className={kindColours[kind]} style={{ flexGrow: seconds[index] }} /> : null,
      )}
    </span>
  );
}

function MostRows({
  rows,
  exercises,
  tabs,
}: {
  rows: MostPractised[];
  exercises: ReadonlySet<string>;
  tabs: ReadonlySet<string>;
}) {
  const most = rows[0]?.seconds ?? 1;
  return (
    <ul className="m-0 flex list-none flex-col gap-1 p-0">
      {rows.map((row) => {
        const exists = row.id !== null && (row.kind === "exercise" ? exercises.has(row.id) : tabs.has(row.id));
        return (
          <li key={row.key}>
            <button
              type="button"
              {...usageAttrs("progress.open")}
              disabled={!exists}
              className="relative flex w-full items-center gap-2 overflow-hidden rounded-md px-2 py-1.5 text-left enabled:hover:bg-hover"
              onClick={() => row.id && navigate(row.kind === "exercise" ? "exercises" : "tabs", row.id)}
            >
              <span
                className="absolute inset-y-0 left-0 bg-brand-soft"
                style={{ width: `${(row.seconds / most) * 100}%` }}
                aria-hidden="true"
              />
              <span className="relative text-caption font-semibold tracking-caps text-text-3">
                {row.kind === "tab" ? "TAB" : "EXERCISE"}
              </span>
              <span className="relative min-w-0 flex-1 truncate text-callout">{row.name}</span>
              {!exists && <span className="relative text-caption text-text-3">deleted</span>}
              <span className="relative shrink-0 text-callout whitespace-nowrap tabular-nums">
                {formatPracticeTime(row.seconds)}
              </span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function Spark({ curve }: { curve: number[] }) {
  const lo = Math.min(...curve);
  const hi = Math.max(...curve);
  const point = (value: number, index: number) => {
    const x = 4 + (index / Math.max(1, curve.length - 1)) * 56;
    const y = 4 + (1 - (value - lo) / Math.max(1, hi - lo)) * 16;
    return [x, y] as const;
  };
  const points = curve.map(point);
  const last = points[points.length - 1]!;
  return (
    <svg width="64" height="24" viewBox="0 0 64 24" aria-hidden="true">
      <polyline points={points.map(([x, y]) => `${x},${y}`).join(" ")} fill="none" stroke="var(--good)" strokeWidth="1.5" />
      <circle cx={last[0]} cy={last[1]} r="2.5" fill="var(--good)" />
    </svg>
  );
}

function columnLabel(column: Column, index: number, period: ProgressModel["period"]): [string, string | null] {
  if (column.pick.kind === "month") {
    const { year, month } = column.pick.month;
    return [short(monthNames[month]!), index === 0 || month === 0 ? String(year) : null];
  }
  const date = new Date(column.pick.day);
  if (period === "week")
    return [short(longDay(column.pick.day, column.pick.day)), `${date.getDate()} ${short(monthNames[date.getMonth()]!)}`];
  return [String(date.getDate()), index === 0 || date.getDate() === 1 ? short(monthNames[date.getMonth()]!) : null];
}

function columnTooltip(column: Column, today: number): string {
  const when = column.pick.kind === "month" ? monthTitle(column.pick.month) : longDay(column.pick.day, today);
  return `${when} · ${timeOrNone(column.seconds)}`;
}

function Chart({ model, pick, onPick }: { model: ProgressModel; pick: Pick; onPick: (pick: Pick) => void }) {
  const { columns, top } = model.chart;
  const width = model.period === "month" ? 14 : 24;
  const picks = columns.map((column) => column.pick);
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    onPick(chartMove(picks, pick, event.key === "ArrowLeft" ? -1 : 1));
  };
  return (
    <Section title={model.period === "year" ? "PRACTICE TIME PER MONTH" : "PRACTICE TIME PER DAY"}>
      <div className="flex gap-3">
        <div className="flex h-[180px] flex-col justify-between text-right text-caption text-text-3 tabular-nums">
          <span>{formatPracticeTime(top)}</span>
          <span>{formatPracticeTime(top / 2)}</span>
          <span>0</span>
        </div>
        <div
          role="listbox"
          aria-label="Practice time per column"
          tabIndex={0}
          onKeyDown={onKey}
          className="flex flex-1 items-end justify-between gap-1 overflow-x-auto rounded-md outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]"
        >
          {columns.map((column, index) => {
            const [label, below] = columnLabel(column, index, model.period);
            const picked = pickEquals(column.pick, pick);
            return (
              <button
                key={index}
                type="button"
                role="option"
                aria-selected={picked}
                tabIndex={-1}
                {...usageAttrs("progress.column")}
                title={columnTooltip(column, model.today)}
                onClick={() => onPick(column.pick)}
                className={classNames("flex flex-col items-center gap-1 rounded-md px-0.5 pb-1", picked && "bg-surface-2")}
              >
                <span className="h-4 text-caption whitespace-nowrap tabular-nums">
                  {picked && column.seconds > 0 ? formatPracticeTime(column.seconds) : ""}
                </span>
                <span className="flex h-[180px] flex-col-reverse" style={{ width }}>
                  {column.height > 0 && (
                    <span className="flex w-full flex-col-reverse overflow-hidden rounded-sm" style={{ height: column.height }}>
                      {kinds.map((kind, kindIndex) =>
                        column.kinds[kindIndex]! > 0 ? (
                          <span key={kind} className={kindColours[kind]} style={{ flexGrow: column.kinds[kindIndex] }} />
                        ) : null,
                      )}
                    </span>
                  )}
                </span>
                <span className="text-caption text-text-2">{label}</span>
                <span className="h-3.5 text-micro text-text-3">{below ?? ""}</span>
              </button>
            );
          })}
        </div>
      </div>
    </Section>
  );
}

const levelColours = ["bg-surface-3", "bg-brand/25", "bg-brand/50", "bg-brand/75", "bg-brand"];

function Calendar({ model, pick, onPick }: { model: ProgressModel; pick: Pick; onPick: (pick: Pick) => void }) {
  const weeks = model.calendar!;
  const first = calendarFirst(model.today);
  const onKey = (event: KeyboardEvent) => {
    const moves: Record<string, number> = { ArrowLeft: -7, ArrowRight: 7, ArrowUp: -1, ArrowDown: 1 };
    const move = moves[event.key];
    if (move === undefined) return;
    event.preventDefault();
    onPick(calendarMove(pick, move, first, model.today));
  };
  // the year scrolls sideways by design, and opens on its latest weeks
  const strip = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = strip.current;
    if (box) box.scrollLeft = box.scrollWidth;
  }, [weeks.length]);
  return (
    <Section title="THE LAST 12 MONTHS">
      <div className="flex gap-2">
        <div className="mt-4 grid shrink-0 grid-rows-7 gap-[3px] text-micro text-text-3">
          {["Mon", "", "Wed", "", "Fri", "", ""].map((label, index) => (
            <span key={index} className="h-[11px] leading-[11px]">
              {label}
            </span>
          ))}
        </div>
        <div ref={strip} data-scroll-x="" className="min-w-0 overflow-x-auto">
          <div
            role="grid"
            aria-label="Practice calendar"
            tabIndex={0}
            onKeyDown={onKey}
            className="flex gap-[3px] rounded-md outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]"
          >
            {weeks.map((week, index) => {
              const firstOfMonth = week.find((entry) => new Date(entry.day).getDate() === 1);
              return (
                <div key={index} role="row" className="flex flex-col gap-[3px]">
                  <span className="h-[13px] text-micro whitespace-nowrap text-text-3">
                    {firstOfMonth ? short(monthNames[new Date(firstOfMonth.day).getMonth()]!) : ""}
                  </span>
                  {week.map((entry) => {
                    const picked = pick.kind === "day" && pick.day === entry.day;
                    return (
                      <button
                        key={entry.day}
                        type="button"
                        role="gridcell"
                        aria-selected={picked}
                        data-calendar-today={entry.day === model.today ? "" : undefined}
                        tabIndex={-1}
                        {...usageAttrs("progress.day")}
                        title={`${shortDay(entry.day, model.today)} · ${timeOrNone(entry.seconds)}`}
                        onClick={() => onPick({ kind: "day", day: entry.day })}
                        className={classNames(
                          "size-[11px] rounded-[2px]",
                          levelColours[entry.level],
                          picked && "outline-2 outline-offset-1 outline-text",
                        )}
                      />
                    );
                  })}
                </div>
              );
            })}
          </div>
        </div>
      </div>
      <div className="flex items-center gap-1 self-end text-caption text-text-3">
        Less
        {levelColours.map((colour) => (
          <span key={colour} className={classNames("size-[11px] rounded-[2px]", colour)} />
        ))}
        More
      </div>
    </Section>
  );
}

function PickedPanel({
  model,
  exercises,
  tabs,
}: {
  model: ProgressModel;
  exercises: ReadonlySet<string>;
  tabs: ReadonlySet<string>;
}) {
  const panel = model.panel;
  if (panel.kind === "month") {
    return (
      <Section title="MONTH" className="min-w-0">
        <h3 className="m-0 text-large-title font-bold">{monthTitle(panel.month)}</h3>
        {panel.seconds > 0 ? (
          <>
            <span className="text-body">
              {formatPracticeTime(panel.seconds)} on {runText(panel.days)}
            </span>
            <KindsBar seconds={panel.kinds} />
            <span className={caption}>Most practised</span>
            <MostRows rows={panel.most} exercises={exercises} tabs={tabs} />
          </>
        ) : (
          <p className="m-0 text-callout text-text-3">No practice in this month.</p>
        )}
      </Section>
    );
  }
  return (
    <Section title={panel.today ? "TODAY" : "DAY"} className="min-w-0">
      <h3 className="m-0 text-large-title font-bold">{longDay(panel.day, model.today)}</h3>
      {panel.practised && (
        <span className="text-body">
          {formatPracticeTime(panel.seconds)}
          {panel.sessions.length > 0 && ` · ${plural(panel.sessions.length, "session")}`}
        </span>
      )}
      <KindsBar seconds={panel.kinds} />
      {panel.sessions.length > 0 ? (
        <>
          <span className={caption}>Sessions</span>
          <ul className="m-0 flex list-none flex-col gap-1 p-0">
            {panel.sessions.map((session) => {
              const start = new Date(session.start);
              const id = session.exerciseId ?? session.tabId;
              const exists = id !== null && (session.exerciseId !== null ? exercises.has(id) : tabs.has(id));
              const screen = session.kind === "metronome" ? "metronome" : session.kind === "chords" ? "chords" : null;
              const opens = screen !== null || exists;
              return (
                <li key={session.start}>
                  <button
                    type="button"
                    {...usageAttrs("progress.open")}
                    disabled={!opens}
                    className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left enabled:hover:bg-hover"
                    onClick={() => {
                      if (screen) navigate(screen);
                      else if (exists) navigate(session.exerciseId !== null ? "exercises" : "tabs", id);
                    }}
                  >
                    <span className="text-callout text-text-3 tabular-nums">
                      {String(start.getHours()).padStart(2, "0")}:{String(start.getMinutes()).padStart(2, "0")}
                    </span>
                    <span
                      className={classNames("size-2 rounded-full", kindColours[session.kind])}
                      aria-label={kindNames[session.kind]}
                    />
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate text-callout">{session.name}</span>
                      {session.rating && (
                        <span className="text-caption text-text-3">
                          {ratingNames[session.rating.rating]} at {session.rating.bpm} BPM
                        </span>
                      )}
                    </span>
                    {/* a deleted item's logs keep its name but no longer its id */}
                    {(session.kind === "exercise" || session.kind === "tab") && !exists && (
                      <span className="text-caption text-text-3">deleted</span>
                    )}
                    <span className="shrink-0 text-callout whitespace-nowrap tabular-nums">
                      {formatPracticeTime(session.seconds)}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      ) : (
        <p className="m-0 text-callout text-text-3">
          {panel.practised ? "Only short tries, each under a minute." : "No practice on this day."}
        </p>
      )}
    </Section>
  );
}

const example: [string, [number, number, number, number]][] = [
  ["Mon", [20, 10, 0, 0]],
  ["Tue", [0, 25, 5, 0]],
  ["Wed", [0, 0, 0, 0]],
  ["Thu", [15, 15, 0, 10]],
  ["Fri", [0, 0, 10, 0]],
  ["Sat", [30, 20, 0, 0]],
  ["Sun", [0, 12, 0, 0]],
];

function EmptyProgress() {
  return (
    <div className="mx-auto flex max-w-[640px] flex-col items-center gap-4 px-8 pt-16 text-center">
      <h2 className="m-0 text-large-title font-bold">Nothing practised yet</h2>
      <p className="m-0 text-body text-text-3">
        Every minute you play is counted here: how long, on what, and how much faster you got.
      </p>
      <Button {...usageAttrs("progress.start")} onClick={() => navigate("today")}>
        Start practising
      </Button>
      <Section title="EXAMPLE · PRACTICE TIME PER DAY" className="w-full">
        <div className="flex items-end justify-between gap-2 px-4" aria-hidden="true">
          {example.map(([day, minutes]) => (
            <span key={day} className="flex flex-col items-center gap-1">
              <span
                className="flex w-6 flex-col-reverse overflow-hidden rounded-sm"
                style={{ height: minutes.reduce((sum, value) => sum + value, 0) * 2 }}
              >
                {kinds.map((kind, index) =>
                  minutes[index]! > 0 ? (
                    <span key={kind} className={kindColours[kind]} style={{ height: minutes[index]! * 2 }} />
                  ) : null,
                )}
              </span>
              <span className="text-caption text-text-3">{day}</span>
            </span>
          ))}
        </div>
      </Section>
    </div>
  );
}

// The cards keep four totals and two sections abreast down to this width; the day's panel beside
// them goes under them before they would be narrower.
const cardsMinWidth = 640;
const panelWidth = 300;
const gap = 16;

export function ProgressScreen() {
  const period = progressPeriod.use();
  const [measure, width] = useWidth();
  const [held, setHeld] = useState<HeldPick | null>(null);
  const history = useQuery(historyQuery);
  const [exercises, tabs] = useQueries({ queries: [exercisesQuery, tabsQuery] });
  const model = useMemo(
    () =>
      history.data && exercises.data && tabs.data
        ? buildProgress({ ...history.data, exercises: exercises.data.exercises, tabs: tabs.data.tabs, period, held })
        : null,
    [history.data, exercises.data, tabs.data, period, held],
  );
  const exerciseIds = useMemo(() => new Set((exercises.data?.exercises ?? []).map((item) => item.id)), [exercises.data]);
  const tabIds = useMemo(() => new Set((tabs.data?.tabs ?? []).map((item) => item.id)), [tabs.data]);
  const failure = [history, exercises, tabs].find((query) => query.error)?.error;
  const pick = (next: Pick) => setHeld({ pick: next, madeOn: dayOf(history.data?.now ?? Date.now()) });

  let body: ReactNode = null;
  if (failure)
    body = (
      <p className="m-0 text-callout text-bad-text">
        The library can’t be read: {failure instanceof Error ? failure.message : errorText(failure)}
      </p>
    );
  else if (model?.empty) body = <EmptyProgress />;
  else if (model) {
    const comparison = comparisonText(model.seconds, model.previous, period);
    const totals: [string, string, ReactNode][] = [
      [
        "PRACTISED",
        formatPracticeTime(model.seconds),
        <>
          {comparison.arrow && (
            <span className={model.seconds >= (model.previous ?? 0) ? "text-good" : "text-bad-text"}>{comparison.arrow} </span>
          )}
          {comparison.text}
        </>,
      ],
      ["DAYS PRACTISED", String(model.daysPractised), period === "year" ? `days in ${spanOf(period)}` : `of ${spanOf(period)}`],
      ["PER DAY", formatPracticeTime(model.daysPractised ? model.seconds / model.daysPractised : 0), "on days practised"],
      ["IN A ROW", runText(model.currentRun), `Longest: ${runText(model.longestRun)}`],
    ];
    const beside = !compactFor(width, cardsMinWidth + panelWidth + gap);
    const narrow = compactFor(width === null ? null : beside ? width - panelWidth - gap : width, cardsMinWidth);
    body = (
      <div className={classNames("flex gap-4", !beside && "flex-col")}>
        <div className="flex min-w-0 flex-1 flex-col gap-4">
          <div className={classNames("grid gap-3", narrow ? "grid-cols-2" : "grid-cols-4")}>
            {totals.map(([label, value, line]) => (
              <div key={label} className={classNames("flex min-w-0 flex-col gap-1 p-4", cardFrame)}>
                <span className={caption}>{label}</span>
                <span className="text-display font-bold whitespace-nowrap tabular-nums">{value}</span>
                <span className="text-caption text-text-3">{line}</span>
              </div>
            ))}
          </div>
          <div className={classNames("grid gap-4", narrow ? "grid-cols-1" : "grid-cols-2")}>
            {model.shares.length > 0 && (
              <Section title="WHERE THE TIME WENT">
                <KindsBar
                  seconds={model.shares.reduce<KindSeconds>(
                    (all, share) => ((all[kinds.indexOf(share.kind)] = share.seconds), all),
                    [0, 0, 0, 0],
                  )}
                />
                <ul className="m-0 flex list-none flex-col gap-1 p-0">
                  {model.shares.map((share) => (
                    <li key={share.kind} className="flex items-center gap-2 text-callout">
                      <span className={classNames("size-2 shrink-0 rounded-full", kindColours[share.kind])} />
                      <span className="min-w-0 flex-1 truncate">{kindNames[share.kind]}</span>
                      <span className="whitespace-nowrap tabular-nums">{formatPracticeTime(share.seconds)}</span>
                      <span className="min-w-12 text-right whitespace-nowrap text-text-3 tabular-nums">{share.percent} %</span>
                    </li>
                  ))}
                </ul>
                {model.most.length > 0 && (
                  <>
                    <span className={caption}>MOST PRACTISED</span>
                    <MostRows rows={model.most} exercises={exerciseIds} tabs={tabIds} />
                  </>
                )}
              </Section>
            )}
            {(model.gains.length > 0 || model.reached.length > 0) && (
              <Section
                title={model.gains.length > 0 ? "GETTING FASTER" : "TARGETS REACHED"}
                note={model.gains.length > 0 ? "Best tempo rated Good" : undefined}
              >
                {model.gains.map((gain) => (
                  <div key={gain.exercise.id} className="flex flex-wrap items-center gap-x-3 gap-y-1">
                    <span className="flex min-w-[8rem] flex-1 flex-col">
                      <span className="truncate text-callout font-semibold">{gain.exercise.name}</span>
                      <span className="text-caption text-text-3">Target {gain.exercise.targetBpm} BPM</span>
                    </span>
                    <Spark curve={gain.curve} />
                    <span className="text-callout whitespace-nowrap tabular-nums">
                      {gain.curve[0]} → {gain.curve[gain.curve.length - 1]} BPM
                    </span>
                    <span className="w-10 text-right text-callout font-semibold text-good tabular-nums">+{gain.gain}</span>
                  </div>
                ))}
                {model.reached.length > 0 && (
                  <>
                    {model.gains.length > 0 && <span className={caption}>TARGETS REACHED</span>}
                    <span className="text-caption text-text-3">
                      {model.reachedCount} of {model.exerciseCount === 1 ? "1 exercise" : `${model.exerciseCount} exercises`}
                    </span>
                    {model.reached.map((reach) => (
                      <div key={reach.exercise.id} className="flex items-center gap-3 text-callout">
                        <span className="min-w-0 flex-1 truncate">{reach.exercise.name}</span>
                        <span className="tabular-nums">{reach.exercise.targetBpm} BPM</span>
                        <span className="text-text-3">{dayMonth(reach.at, model.today)}</span>
                      </div>
                    ))}
                  </>
                )}
              </Section>
            )}
          </div>
          {model.chart.shown && <Chart model={model} pick={model.pick} onPick={pick} />}
          {model.calendar && <Calendar model={model} pick={model.pick} onPick={pick} />}
        </div>
        <div className={beside ? "w-[300px] shrink-0" : "w-full"}>
          <PickedPanel model={model} exercises={exerciseIds} tabs={tabIds} />
        </div>
      </div>
    );
  }

  return (
    <div data-screen="progress" className="h-full overflow-y-auto">
      <div ref={measure} className="mx-auto flex max-w-[1400px] flex-col gap-5 px-8 pt-7 pb-10">
        <header className="flex items-end justify-between gap-4">
          <div className="flex flex-col gap-0.5">
            <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">Progress</h1>
            {model && !model.empty && (
              <span className="text-callout text-text-3">{rangeText(period, model.first, model.today)}</span>
            )}
          </div>
          <div role="radiogroup" aria-label="Period" className="flex rounded-lg bg-surface-2 p-0.5">
            {periods.map((entry) => (
              <button
                key={entry.value}
                type="button"
                role="radio"
                aria-checked={entry.value === period}
                {...usageAttrs("progress.period", entry.value)}
                className={classNames(
                  "rounded-md px-3 py-1 text-callout",
                  entry.value === period ? "bg-surface text-text shadow-sm" : "text-text-3",
                )}
                onClick={() => {
                  setHeld(null);
                  progressPeriod.set(entry.value);
                }}
              >
                {entry.label}
              </button>
            ))}
          </div>
        </header>
        {body}
      </div>
    </div>
  );
}
