// The timeline section the chords view and the scales screen share: the timeline, the progression
// player's transport bar, the count-in overlay, the saved notices, the keys and their hints.
import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { classNames } from "../../kit/classNames";
import { KeyHints, type KeyHint } from "../../kit/key-hints";
import { screenTakesKey } from "../../kit/screen-keys";
import { sectionHeight } from "../../kit/small-window";
import { keyHints } from "../../services/settings";
import { logicalModifiers } from "../../services/platform";
import { navigate } from "../../services/navigation";
import { createStore } from "../../services/store";
import { onOff, recordControlUse, usageAttrs } from "../../services/usage";
import { sequenceFromBlocks } from "../../theory/progressions";
import { queueExerciseForms } from "../../services/exerciseForms";
import { progressionExerciseForm } from "../../features/playback/exercise";
import { SavedExerciseNotice } from "../SavedExerciseNotice";
import { ProgressionBar } from "../ProgressionBar";
import { playerBoxHeight } from "../transportBar";
import { soundingTuning } from "../../features/playback";
import { SaveProgressionDialog } from "./dialogs";
import type { TimelineBlock } from "./model";
import { useProgressionPlayer, type ProgressionPlayerHandle } from "./player";
import { progressionSettings } from "./playerSettings";
import { justSavedProgression, progressionsQuery } from "./saved";
import { setCurrentTimeline, timelineChange, timelineStore, useTimeline, type TimelineKind } from "./store";
import { TimelineView } from "./TimelineView";

const noticeMs = 7000;

/** The saved progression "Show it" asks the chords screen to show in its Progressions view. */
export const progressionToShow = createStore<{ id: string; at: number } | null>(null);

export interface TimelineSectionProps {
  kind: TimelineKind;
  /** The host screen's own key hints, shown between the timeline's. */
  hostHints?: KeyHint[];
  /** S and A: strum and arpeggiate what the host screen shows. */
  onStrum?: () => void;
  onArpeggio?: () => void;
  /** An extra label for a block, such as its numeral in the scale shown. */
  blockLabel?: (block: TimelineBlock) => string | null | undefined;
  onBlockSelect?: (block: TimelineBlock, index: number) => void;
  onBlockPlace?: (block: TimelineBlock, index: number) => void;
  /**
   * The height the content above needs in the host's column: in a short window the section gives
   * way to it, dropping its key hints and scrolling inside, down to the lane's height.
   */
  contentMin?: number;
  className?: string;
}

// The play bar and at least this much of the timeline above it, or the section is hidden rather than
// show a sliver of its lane.
const leastTimeline = 60;
const hintsHeight = 32;

// The height the section keeps in its host's column (its parent), or null for all it wants.
function useGivenHeight(
  contentMin: number | undefined,
): [(element: HTMLElement | null) => void, (element: HTMLElement | null) => void, number | null] {
  const hints = keyHints.use();
  const [available, setAvailable] = useState<number | null>(null);
  const [wanted, setWanted] = useState<number | null>(null);
  const observers = useRef<{ section?: ResizeObserver; body?: ResizeObserver }>({});
  const watch = useCallback((which: "section" | "body", element: HTMLElement | null) => {
    observers.current[which]?.disconnect();
    delete observers.current[which];
    const target = which === "section" ? element?.parentElement : element;
    if (!target || typeof ResizeObserver === "undefined") return;
    const set = which === "section" ? setAvailable : setWanted;
    const observer = new ResizeObserver(() => set(which === "section" ? target.clientHeight : target.scrollHeight));
    observer.observe(target);
    if (which === "body" && target.firstElementChild) observer.observe(target.firstElementChild);
    observers.current[which] = observer;
  }, []);
  const section = useCallback((element: HTMLElement | null) => watch("section", element), [watch]);
  const body = useCallback((element: HTMLElement | null) => watch("body", element), [watch]);
  if (contentMin === undefined || available === null || wanted === null) return [section, body, null];
  const whole = wanted + playerBoxHeight + (hints ? hintsHeight : 0);
  const height = sectionHeight(available, whole, contentMin, playerBoxHeight + leastTimeline);
  return [section, body, height === whole ? null : height];
}

type SectionKey = "play" | "stop" | "countIn" | "click" | "remove" | "escape" | "undo" | "redo" | "strum" | "arpeggio";

export function sectionKey(event: Pick<KeyboardEvent, "key" | "shiftKey" | "metaKey" | "ctrlKey" | "altKey">): SectionKey | null {
  const keys = logicalModifiers(event);
  if (keys.alt) return null;
  if (keys.meta) return event.key.toLowerCase() === "z" && !keys.ctrl ? (keys.shift ? "redo" : "undo") : null;
  if (keys.ctrl) return null;
  switch (event.key) {
    case " ":
      return "play";
    case "Enter":
      return "stop";
    case "c":
    case "C":
      return "countIn";
    case "m":
    case "M":
      return "click";
    case "Backspace":
    case "Delete":
      return "remove";
    case "Escape":
      return "escape";
    case "s":
    case "S":
      return "strum";
    case "a":
    case "A":
      return "arpeggio";
    default:
      return null;
  }
}

function useSectionKeys(
  kind: TimelineKind,
  player: ProgressionPlayerHandle,
  host: Pick<TimelineSectionProps, "onStrum" | "onArpeggio">,
): void {
  const latest = useRef({ kind, host });
  useEffect(() => {
    latest.current = { kind, host };
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.altKey || !screenTakesKey(event)) return;
      const key = sectionKey(event);
      if (key === null) return;
      if (event.repeat && key !== "undo" && key !== "redo") return;
      const { kind, host } = latest.current;
      const state = timelineStore(kind).get();
      const status = player.get().transport.status;
      const settings = progressionSettings.get();
      switch (key) {
        case "play":
          if (state.blocks.length === 0 && status === "stopped") return;
          recordControlUse("transport.play", "shortcut");
          player.playOrPause();
          break;
        case "stop":
          if (status !== "stopped") recordControlUse("transport.stop", "shortcut");
          player.stop();
          break;
        case "countIn":
          recordControlUse("transport.count-in", "shortcut", { option: onOff(!settings.countIn) });
          progressionSettings.set({ ...settings, countIn: !settings.countIn });
          break;
        case "click":
          recordControlUse("transport.click", "shortcut", { option: onOff(!settings.click) });
          progressionSettings.set({ ...settings, click: !settings.click });
          player.clickChanged();
          break;
        case "remove":
          if (state.selected === null) return;
          recordControlUse("timeline.remove", "shortcut");
          timelineChange(kind, { type: "remove" });
          break;
        case "escape":
          if (status === "countingIn") {
            recordControlUse("count-in.cancel", "shortcut");
            player.cancelCountIn();
          } else if (state.selected !== null) {
            recordControlUse("timeline.deselect", "shortcut");
            timelineChange(kind, { type: "select", index: null });
          } else return;
          break;
        case "undo":
        case "redo":
          if ((key === "undo" ? state.undo : state.redo).length === 0) {
            event.preventDefault();
            return;
          }
          recordControlUse(key === "undo" ? "timeline.undo" : "timeline.redo", "shortcut");
          timelineChange(kind, { type: key });
          break;
        case "strum":
          if (!host.onStrum) return;
          host.onStrum();
          break;
        case "arpeggio":
          if (!host.onArpeggio) return;
          host.onArpeggio();
          break;
      }
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [player]);
}

export function timelineHints(hasChords: boolean, selected: boolean, host: KeyHint[] = []): KeyHint[] {
  return [
    ...(hasChords
      ? [
          { keys: ["Space"], label: "play / pause" },
          { keys: ["Return"], label: "stop" },
        ]
      : []),
    ...host,
    ...(selected ? [{ keys: ["Backspace"], label: "remove" }] : []),
    { keys: ["C"], label: "count-in" },
    { keys: ["M"], label: "click" },
  ];
}

function SavedProgressionNotice() {
  const saved = justSavedProgression.use();
  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => justSavedProgression.set(null), Math.max(0, saved.at + noticeMs - Date.now()));
    return () => clearTimeout(timer);
  }, [saved]);
  if (!saved) return null;
  return (
    <button
      type="button"
      className="z-20 flex w-64 flex-col items-start rounded-lg border border-border bg-surface px-4 py-2 text-left shadow-lg"
      aria-label={`Saved as progression “${saved.name}”. Show it`}
      {...usageAttrs("notice.open")}
      onClick={() => {
        justSavedProgression.set(null);
        progressionToShow.set({ id: saved.id, at: Date.now() });
        navigate("chords");
      }}
    >
      <span className="text-callout text-text-3">Saved as progression</span>
      <span className="text-body font-semibold">{saved.name}</span>
      <span className="text-callout text-brand-light">Show it</span>
    </button>
  );
}

export function TimelineSection({
  kind,
  hostHints = [],
  onStrum,
  onArpeggio,
  blockLabel,
  onBlockSelect,
  onBlockPlace,
  contentMin,
  className,
}: TimelineSectionProps) {
  const state = useTimeline(kind);
  const tuning = soundingTuning.use();
  const saved = useQuery(progressionsQuery).data;
  const held = state.held === null ? undefined : saved?.find((p) => p.id === state.held);
  const sequence = useMemo(() => {
    const s = sequenceFromBlocks(state.blocks, state.bars);
    return s.spans.length > 0 ? s : null;
  }, [state.blocks, state.bars]);
  const player = useProgressionPlayer(sequence, held?.name ?? "Chords");
  const [countInBeat, setCountInBeat] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => setCurrentTimeline(kind), [kind]);
  useSectionKeys(kind, player, { onStrum, onArpeggio });
  const [measureSection, measureBody, given] = useGivenHeight(contentMin);

  const addExercise = () => {
    const whole = sequenceFromBlocks(state.blocks, state.bars);
    const tempo = progressionSettings.get().tempo;
    queueExerciseForms([{ form: progressionExerciseForm(whole, tempo, held?.name, held?.name) }]);
  };

  return (
    <section
      ref={measureSection}
      aria-label="Progression timeline"
      hidden={given === 0 || undefined}
      className={classNames("relative flex flex-col", className)}
      style={given === null ? undefined : { height: given }}
    >
      <div ref={measureBody} className="min-h-0 flex-1 overflow-y-auto">
        <div>
          <div className="px-6 pt-3 pb-3">
            <TimelineView
              kind={kind}
              state={state}
              held={held}
              player={player}
              tuning={tuning}
              blockLabel={blockLabel}
              onBlockSelect={onBlockSelect}
              onBlockPlace={onBlockPlace}
              onCountIn={setCountInBeat}
              onAddExercise={addExercise}
              onSave={() => setSaving(true)}
            />
          </div>
        </div>
      </div>
      {/* the play bar stays in view below the timeline, which scrolls when the section is short */}
      <ProgressionBar player={player} settings={progressionSettings} playable={sequence !== null} />
      {given === null ? <KeyHints hints={timelineHints(state.blocks.length > 0, state.selected !== null, hostHints)} /> : null}
      <div className="pointer-events-none absolute right-6 bottom-full z-20 mb-2 flex flex-col items-end gap-2 [&>*]:pointer-events-auto">
        <SavedProgressionNotice />
        <SavedExerciseNotice className="" />
      </div>
      {countInBeat !== null ? (
        <button
          type="button"
          aria-label="Cancel count-in"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 font-heading text-[12rem] font-bold text-white"
          {...usageAttrs("count-in.cancel")}
          onClick={() => player.cancelCountIn()}
        >
          {countInBeat}
        </button>
      ) : null}
      {saving ? <SaveProgressionDialog kind={kind} held={held} onClose={() => setSaving(false)} /> : null}
    </section>
  );
}
