// The exercise's player bar, and the keys and key hints of the open exercise.
import { DropletIcon, MetronomeIcon, RepeatIcon, TimerIcon } from "lucide-react";
import { useEffect, useRef } from "react";
import type { Exercise } from "../../bridge/records";
import { type KeyHint, KeyHints } from "../../kit/key-hints";
import { screenTakesKey } from "../../kit/screen-keys";
import { recordControlUse, usageAttrs } from "../../services/usage";
import {
  BarToggles,
  focusKind,
  isScreenKey,
  PlayButton,
  playerBarWidths,
  PlayerBox,
  StopButton,
  VolumeControl,
} from "../transportBar";
import { tabPlayerStore, tabSetLoop } from "../../features/playback/tab";
import { durationSeconds, exercisePlayer as player } from "../../features/playback/exercise";
import type { StepRunView } from "./ExerciseView";
import { timeLeftText, timerText } from "./progressChart";

const onOff = (on: boolean) => (on ? "on" : "off");
const sideWidth = 184;

// ---- player bar and keys ----

export function PlayerBar({ exercise, ready, run }: { exercise: Exercise; ready: boolean; run: StepRunView | null }) {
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
        sideWidth={sideWidth}
        widths={playerBarWidths(sideWidth)}
        left={
          <BarToggles
            toggles={[
              ...(isTab
                ? [
                    {
                      on: tab.loop,
                      onChange: tabSetLoop,
                      usage: "transport.loop",
                      icon: RepeatIcon,
                      label: "Loop",
                      shortcut: "L",
                      disabled: !tab.selection,
                      disabledReason: "Drag across bars to loop them",
                    },
                  ]
                : []),
              {
                on: countIn,
                onChange: player.setExerciseCountIn,
                usage: "transport.count-in",
                icon: TimerIcon,
                label: "Count-in",
                shortcut: "C",
                disabled: sounding,
              },
              {
                on: st.click,
                onChange: player.setExerciseClick,
                usage: "transport.click",
                icon: MetronomeIcon,
                label: "Click",
                shortcut: "M",
              },
              ...(exercise.content.type === "scale"
                ? [
                    {
                      on: st.drone,
                      onChange: player.setExerciseDrone,
                      usage: "transport.drone",
                      icon: DropletIcon,
                      label: "Drone",
                    },
                  ]
                : []),
            ]}
          />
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

export const canRate = (status: string) => status === "stopped" || status === "paused";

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

export function useExerciseKeys(exercise: Exercise, active: boolean, run: StepRunView | null): void {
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
      if (!isScreenKey(event) || !screenTakesKey(event) || player.ratingStore.get() !== null || runRef.current?.keysHeld) return;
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
