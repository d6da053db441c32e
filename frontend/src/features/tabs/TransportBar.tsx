// The tab view's transport bar, its count-in overlay and the keys that drive the tab player.
import { MetronomeIcon, RepeatIcon, TimerIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { type KeyHint, KeyHints } from "../../kit/key-hints";
import { useFramesWhile } from "../../kit/use-frames";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { passesScreenKeys, screenTakesKey } from "../../kit/screen-keys";
import {
  BarToggles,
  isScreenKey,
  LoadingSounds,
  PlayButton,
  playerBarWidths,
  PlayerBox,
  SliderControl,
  StopButton,
  VolumeControl,
} from "../../widgets/transportBar";
import { tabPlayer as player } from "../playback/tab";

export type TransportKey = "play" | "stop" | "slower" | "faster" | "loop" | "countIn" | "click" | "cancel";

const keys: Record<string, TransportKey> = {
  " ": "play",
  Enter: "stop",
  ArrowDown: "slower",
  ArrowUp: "faster",
  l: "loop",
  c: "countIn",
  m: "click",
  Escape: "cancel",
};

// The score passes Enter, Space and the arrows on to the transport.
export { passesScreenKeys };

// The transport key a keydown stands for, or null when the view leaves it alone.
export function transportKey(
  event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "target" | "defaultPrevented">,
) {
  if (!isScreenKey(event) || !screenTakesKey(event)) return null;
  return keys[event.key.length === 1 ? event.key.toLowerCase() : event.key] ?? null;
}

const onOff = (on: boolean) => (on ? "on" : "off");

function pressKey(key: TransportKey, repeat: boolean): boolean {
  const st = player.tabPlayerStore.get();
  const status = st.transport.status;
  if (repeat && key !== "slower" && key !== "faster") return true;
  switch (key) {
    case "play":
      recordControlUse("transport.play", "shortcut");
      player.playOrPause();
      return true;
    case "stop":
      if (status !== "stopped") recordControlUse("transport.stop", "shortcut");
      player.stopPlaying();
      return true;
    case "slower":
    case "faster":
      player.stepSpeed(key === "faster" ? 1 : -1);
      return true;
    case "loop":
      if (!st.selection || status === "countingIn") return true;
      recordControlUse("transport.loop", "shortcut", { option: onOff(!st.loop) });
      player.setLoop(!st.loop);
      return true;
    case "countIn":
      recordControlUse("transport.count-in", "shortcut", { option: onOff(!st.countIn) });
      player.setCountIn(!st.countIn);
      return true;
    case "click":
      recordControlUse("transport.click", "shortcut", { option: onOff(!st.click) });
      player.setClick(!st.click);
      return true;
    case "cancel":
      if (status !== "countingIn") return false;
      recordControlUse("count-in.cancel", "shortcut");
      player.cancelCountIn();
      return true;
  }
}

// While the view holds a score: the keys on the window, with the speed keys recorded once, when
// they are let go, and only when the speed changed.
export function useTransportKeys(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    let speedFrom: number | null = null;
    const settleSpeed = () => {
      if (speedFrom === null) return;
      const speed = player.tabPlayerStore.get().speed;
      if (speed !== speedFrom) recordControlUse("transport.speed", "shortcut", { value: speed });
      speedFrom = null;
    };
    const onDown = (event: KeyboardEvent) => {
      const key = transportKey(event);
      if (!key) return;
      if ((key === "slower" || key === "faster") && speedFrom === null) speedFrom = player.tabPlayerStore.get().speed;
      if (pressKey(key, event.repeat)) event.preventDefault();
    };
    const onUp = (event: KeyboardEvent) => {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") settleSpeed();
    };
    window.addEventListener("keydown", onDown);
    window.addEventListener("keyup", onUp);
    window.addEventListener("blur", settleSpeed);
    return () => {
      settleSpeed();
      window.removeEventListener("keydown", onDown);
      window.removeEventListener("keyup", onUp);
      window.removeEventListener("blur", settleSpeed);
    };
  }, [active]);
}

// Polls the player in each frame while it moves: the count-in beat and the tempo under the cursor.
function useFrames(moving: boolean): { countInBeat: number | null; tempo: number | null } {
  const [shown, setShown] = useState<{ countInBeat: number | null; tempo: number | null }>({ countInBeat: null, tempo: null });
  useFramesWhile(moving, () => {
    const next = player.framePoll();
    setShown((old) => (old.countInBeat === next.countInBeat && old.tempo === next.tempo ? old : next));
  });
  return shown;
}

const sideWidth = 184;

function tabKeyHints(selection: boolean): KeyHint[] {
  return [
    { keys: ["Space"], label: "play / pause" },
    { keys: ["Return"], label: "stop" },
    { keys: ["↓", "↑"], label: "speed" },
    ...(selection ? [{ keys: ["L"], label: "loop" }] : []),
    { keys: ["C"], label: "count-in" },
    { keys: ["M"], label: "click" },
  ];
}

export function TransportBar({ ready }: { ready: boolean }) {
  const st = player.tabPlayerStore.use();
  const { countInBeat, tempo } = useFrames(st.moving);
  const status = st.transport.status;
  const sounding = status === "playing" || status === "countingIn";
  const bpm = tempo === null ? "–" : String(Math.round((tempo * st.speed) / 100));
  const speedFace = (
    <span className="grid tabular-nums">
      <span data-testid="speed" className="col-start-1 row-start-1 text-center">
        {st.speed} %
      </span>
      <span aria-hidden className="invisible col-start-1 row-start-1">
        100 %
      </span>
    </span>
  );
  return (
    <>
      <PlayerBox
        sideWidth={sideWidth}
        widths={playerBarWidths(sideWidth)}
        left={
          <BarToggles
            toggles={[
              {
                on: st.loop,
                onChange: player.setLoop,
                usage: "transport.loop",
                icon: RepeatIcon,
                label: "Loop",
                shortcut: "L",
                disabled: !st.selection,
                disabledReason: "Drag across bars to loop them",
              },
              {
                on: st.countIn,
                onChange: player.setCountIn,
                usage: "transport.count-in",
                icon: TimerIcon,
                label: "Count-in",
                shortcut: "C",
              },
              {
                on: st.click,
                onChange: player.setClick,
                usage: "transport.click",
                icon: MetronomeIcon,
                label: "Click",
                shortcut: "M",
              },
            ]}
          />
        }
        centre={
          <>
            <PlayButton playing={sounding} disabled={!ready} onClick={player.playOrPause} usage="transport.play" />
            <StopButton disabled={status === "stopped"} onClick={player.stopPlaying} usage="transport.stop" />
            {st.loadingSounds && sounding ? <LoadingSounds /> : null}
          </>
        }
        right={
          <>
            <SliderControl
              usage="transport.speed"
              label="Speed"
              keys="↓ ↑"
              face={speedFace}
              value={st.speed}
              min={5}
              max={100}
              sliderStep={5}
              onChange={player.setSpeed}
              footer={<span data-testid="tempo">{bpm} BPM</span>}
            />
            <VolumeControl />
          </>
        }
      />
      {ready ? <KeyHints hints={tabKeyHints(!!st.selection)} /> : null}
      {countInBeat !== null ? (
        <button
          type="button"
          aria-label="Cancel count-in"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 font-heading text-[12rem] font-bold text-white"
          {...usageAttrs("count-in.cancel")}
          onClick={player.cancelCountIn}
        >
          {countInBeat}
        </button>
      ) : null}
    </>
  );
}
