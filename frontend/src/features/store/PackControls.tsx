// The add buttons, state lines and tiles of pack cards.
import { useQuery } from "@tanstack/react-query";
import { CheckIcon, PauseIcon, PlayIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import { useKeepFocus } from "../../kit/focus-return";
import { Spinner } from "../../kit/spinner";
import { queryClient } from "../../bridge/query";
import { exercisesQuery } from "../../services/library/queries";
import { openExerciseInItsView } from "../library";
import { usageAttrs } from "../../services/usage";
import type { MarketCard, PackLine } from "./api";
import { addProgress, startAdd, useLastAdd, type AddPlace, type AddProgress } from "./adding";
import { addButtonText, cardState, countText, exerciseCount, priceText, type CardState } from "./cards";
import { Cover } from "./Cover";
import { previewProgress, previewState, startPreview, stopPreview } from "./preview";
import { countsOf, packsInLibraryQuery } from "./queries";
import { go, nav } from "./navigation";

export const kindLabels = {
  exercises: ["Exercise Pack", "Exercise Packs"],
  routines: ["Routine", "Routines"],
  "chord-progressions": ["Chord Progression", "Chord Progressions"],
  "drum-beats": ["Drum Beat", "Drum Beats"],
} as const;

export function usePackCounts(): Map<string, number> {
  const packs = useQuery(packsInLibraryQuery);
  return countsOf(packs.data);
}

export function useCardState(card: MarketCard): CardState {
  const counts = usePackCounts();
  return cardState(card, counts.get(card.id) ?? 0, useLastAdd(card.id));
}

// Remembers the state shown last, so a card that just left "adding" can mark its landing.
function useLanded(state: CardState): boolean {
  const last = useRef(state.kind);
  const [landed, setLanded] = useState(false);
  useEffect(() => {
    if (last.current === "adding" && state.kind !== "adding") setLanded(true);
    last.current = state.kind;
  }, [state.kind]);
  return landed;
}

export async function openInExercises(card: MarketCard, lines: readonly PackLine[]): Promise<void> {
  await queryClient.invalidateQueries({ queryKey: exercisesQuery.queryKey });
  const exercises = await queryClient.fetchQuery(exercisesQuery);
  for (const line of lines) {
    const held = exercises.exercises.find((e) => e.pack?.id === card.id && e.pack.item === line.item);
    if (held) return openExerciseInItsView(held);
  }
}

const MiB = 1048576;
// Shown once a download is long enough to watch.
const watchedBytes = MiB;

export function progressText(p: AddProgress): string {
  const mb = (n: number) => (n / MiB).toFixed(1);
  return `${p.step === "settings" ? "Reading" : "Adding"} ${mb(p.received)} of ${mb(p.total)} MB`;
}

// The running add's download of this pack, when it is long enough to show.
function useAddProgress(id: string): AddProgress | null {
  const p = addProgress.use().get(id);
  return p && p.total >= watchedBytes ? p : null;
}

// Reading the files for their settings is the first half of the bar, the add's download the second.
function progressShare(p: AddProgress): number {
  const part = Math.min(1, p.received / p.total) / 2;
  return p.step === "settings" ? part : 0.5 + part;
}

function ProgressMeter({ title, progress, thin }: { title: string; progress: AddProgress; thin?: boolean }) {
  const share = progressShare(progress);
  return (
    <div
      role="progressbar"
      aria-label={`Adding ${title}`}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(share * 100)}
      aria-valuetext={progressText(progress)}
      className={classNames("overflow-hidden rounded-full bg-surface-2", thin ? "absolute inset-x-0 bottom-0 h-0.5" : "h-1")}
    >
      <div className="h-full bg-brand" style={{ width: `${share * 100}%` }} />
    </div>
  );
}

export function InLibraryMark({ landed }: { landed: boolean }) {
  return (
    <span className={classNames("inline-flex items-center gap-1 text-callout font-semibold text-good", landed && "rise")}>
      <CheckIcon className="size-4" /> In Library
    </span>
  );
}

export function AddButton({
  card,
  place,
  followUp,
  followUpRef,
}: {
  card: MarketCard;
  place: Exclude<AddPlace, "tile">;
  followUp?: React.ReactNode;
  followUpRef?: React.RefObject<HTMLElement | null>;
}) {
  const state = useCardState(card);
  const landed = useLanded(state);
  const area = useRef<HTMLDivElement>(null);
  // once the pack is in, the button gives the focus to the follow-up
  useKeepFocus(area, () => followUpRef?.current);
  const text = addButtonText(state, card, place);
  if (state.kind === "needsNewer") return null;
  if (state.kind === "inLibrary" || !text)
    return (
      <div ref={area} className="flex flex-wrap items-center gap-3">
        <InLibraryMark landed={landed} />
        {followUp}
      </div>
    );
  const adding = state.kind === "adding";
  return (
    <div ref={area} className="flex flex-col gap-1.5">
      {text.line && (
        <p className={classNames("m-0 text-callout", state.kind === "failed" ? "text-text-3" : "text-text-2")}>{text.line}</p>
      )}
      <div className="flex flex-wrap items-center gap-3">
        <Button
          size="cta"
          aria-disabled={adding || undefined}
          {...usageAttrs("market.add", place)}
          onClick={() => {
            if (adding) return;
            void startAdd(card, place);
          }}
        >
          {adding && <Spinner className="size-4" />}
          {text.label}
        </Button>
        {text.followUp && followUp}
      </div>
      <AddingLine card={card} adding={adding} />
    </div>
  );
}

// Under the button while a long download runs: how far it has come.
function AddingLine({ card, adding }: { card: MarketCard; adding: boolean }) {
  const progress = useAddProgress(card.id);
  if (!adding || !progress) return null;
  return (
    <div className="flex max-w-xs flex-col gap-1 pt-1">
      <ProgressMeter title={card.title} progress={progress} />
      <span className="text-footnote tabular-nums opacity-80">{progressText(progress)}</span>
    </div>
  );
}

function StateLine({ card, state, landed }: { card: MarketCard; state: CardState; landed: boolean }) {
  const badge = (
    <span className="rounded-full bg-surface-2 px-2 py-0.5 text-footnote font-semibold text-text-2">{priceText(card)}</span>
  );
  switch (state.kind) {
    case "inLibrary":
      return <InLibraryMark landed={landed} />;
    case "partly":
      return <span className="text-callout text-text-2">{countText(state.have, state.of)}</span>;
    case "adding":
      return state.have > 0 ? <span className="text-callout text-text-2">{countText(state.have, state.of)}</span> : badge;
    case "failed":
      return <span className="text-callout text-text-3">Couldn’t add. Try again.</span>;
    case "needsNewer":
      return <span className="text-callout text-text-3">Needs a newer Quavelin</span>;
    case "add":
      return badge;
  }
}

export function PackTile({ card, from }: { card: MarketCard; from: "row" | "results" | "more" }) {
  const state = useCardState(card);
  const progress = useAddProgress(card.id);
  const landed = useLanded(state);
  const title = useRef<HTMLButtonElement>(null);
  const tile = useRef<HTMLElement>(null);
  // the Add button gives way to a spinner, then to the mark: the focus goes to the title
  useKeepFocus(tile, () => title.current);
  return (
    <article
      ref={tile}
      aria-label={card.title}
      className="relative flex min-w-0 flex-col overflow-hidden rounded-xl border border-border-soft bg-surface"
    >
      {state.kind === "adding" && progress && <ProgressMeter title={card.title} progress={progress} thin />}
      <div className="relative">
        <Cover card={card} className="aspect-[16/10] w-full" />
        <span className="absolute top-2 left-2 rounded-full bg-black/45 px-2 py-0.5 text-footnote font-semibold text-white">
          {kindLabels[card.kind][0]}
        </span>
      </div>
      <div className="flex flex-1 flex-col gap-1 p-3">
        <button
          ref={title}
          type="button"
          {...usageAttrs("market.tile", from)}
          className="truncate rounded text-left text-body font-semibold text-text outline-none hover:underline focus-visible:shadow-[0_0_0_2px_var(--ring)]"
          onClick={() => go((n) => nav.pack(n, card.id))}
        >
          {card.title}
        </button>
        <span className="text-callout text-text-3">{exerciseCount(card)}</span>
        {/* as high with or without its button, so every tile of a width is as high (the results grid windows by rows) */}
        <div className="mt-auto flex min-h-9 items-center justify-between gap-2 pt-2">
          <StateLine card={card} state={state} landed={landed} />
          {state.kind === "adding" ? (
            <Spinner className="size-4" />
          ) : state.kind === "add" || state.kind === "partly" || state.kind === "failed" ? (
            <Button
              size="sm"
              variant="secondary"
              aria-label={`Add ${card.title}`}
              {...usageAttrs("market.add", "tile")}
              onClick={() => void startAdd(card, "tile")}
            >
              Add
            </Button>
          ) : null}
        </div>
      </div>
    </article>
  );
}

function ProgressBar() {
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let frame = 0;
    const tick = () => {
      if (bar.current) bar.current.style.width = `${previewProgress() * 100}%`;
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div ref={bar} data-testid="preview-progress" className="absolute bottom-0 left-0 h-0.5 bg-brand" style={{ width: 0 }} />
  );
}

export function InsideList({ card, lines }: { card: MarketCard; lines: readonly PackLine[] }) {
  const preview = previewState.use();
  return (
    <section aria-label="What’s inside" className="flex flex-col gap-2">
      <h2 className="m-0 text-caption font-medium tracking-caps text-text-3 uppercase">WHAT’S INSIDE</h2>
      <ol className="m-0 flex list-none flex-col gap-1 p-0">
        {lines.map((line, i) => {
          const playing = preview.pack === card.id && preview.playing === i;
          const failed = preview.pack === card.id && preview.failed.includes(i);
          return (
            <li key={line.item} className="relative flex items-center gap-3 overflow-hidden rounded-lg bg-surface px-3 py-2">
              <Button
                size="icon-sm"
                variant="ghost"
                aria-label={`${playing ? "Stop" : "Play"} ${line.name}`}
                disabled={failed}
                {...usageAttrs("market.listen", playing ? "stop" : "play")}
                onClick={() => (playing ? stopPreview() : startPreview(card, i, line))}
              >
                {playing ? <PauseIcon /> : <PlayIcon />}
              </Button>
              <span className="min-w-0 flex-1 truncate text-body text-text">{line.name}</span>
              <span className="shrink-0 text-callout text-text-3 tabular-nums">
                {failed ? "Can’t play this one." : `${line.target} BPM`}
              </span>
              {playing && <ProgressBar />}
            </li>
          );
        })}
      </ol>
    </section>
  );
}
