// The tab view's transport bar, its count-in overlay and the keys that drive the tab player.
import { useEffect, useState } from "react";
import { Button } from "../../kit/button";
import { Toggle } from "../../kit/toggle";
import { Slider } from "../../kit/value-controls";
import { recordControlUse, usageAttrs } from "../../services/usage";
import * as player from "./tabPlayer";

export type TransportKey = "play" | "stop" | "slower" | "faster" | "loop" | "countIn" | "click" | "cancel";

// The transport key a keydown stands for, or null when the view leaves it alone.
export function transportKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">, target: Element | null) {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  if (document.querySelector("[role=dialog], [role=alertdialog], [role=menu]")) return null;
  if (target?.closest("input, textarea, select, [contenteditable=true]")) return null;
  const slider = !!target?.closest("[role=slider]");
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
  const key = keys[event.key.length === 1 ? event.key.toLowerCase() : event.key] ?? null;
  if (slider && (key === "slower" || key === "faster")) return null;
  return key;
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
      const key = transportKey(event, event.target instanceof Element ? event.target : null);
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

// Polls the player every frame: the count-in beat and the tempo under the cursor.
function useFrames(): { countInBeat: number | null; tempo: number | null } {
  const [shown, setShown] = useState<{ countInBeat: number | null; tempo: number | null }>({ countInBeat: null, tempo: null });
  useEffect(() => {
    let frame = 0;
    const tick = () => {
      const next = player.framePoll();
      setShown((old) => (old.countInBeat === next.countInBeat && old.tempo === next.tempo ? old : next));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);
  return shown;
}

export function TransportBar({ ready }: { ready: boolean }) {
  const st = player.tabPlayerStore.use();
  const { countInBeat, tempo } = useFrames();
  const status = st.transport.status;
  const sounding = status === "playing" || status === "countingIn";
  const bpm = tempo === null ? "–" : String(Math.round((tempo * st.speed) / 100));
  return (
    <div data-testid="player-box" className="flex items-center gap-3 border-t border-border px-4 py-2">
      <div className="flex w-[184px] items-center gap-1">
        <Toggle
          size="sm"
          pressed={st.loop}
          disabled={!st.selection}
          title={st.selection ? "Loop (L)" : "Drag across bars to loop them"}
          onPressedChange={(on) => player.setLoop(on)}
          {...usageAttrs("transport.loop", onOff(!st.loop))}
        >
          Loop
        </Toggle>
        <Toggle
          size="sm"
          pressed={st.countIn}
          title="Count-in (C)"
          onPressedChange={(on) => player.setCountIn(on)}
          {...usageAttrs("transport.count-in", onOff(!st.countIn))}
        >
          Count-in
        </Toggle>
        <Toggle
          size="sm"
          pressed={st.click}
          title="Click (M)"
          onPressedChange={(on) => player.setClick(on)}
          {...usageAttrs("transport.click", onOff(!st.click))}
        >
          Click
        </Toggle>
      </div>
      <div className="flex flex-1 items-center justify-center gap-2">
        <Button disabled={!ready} onClick={() => player.playOrPause()} {...usageAttrs("transport.play")}>
          {sounding ? "Pause" : "Play"}
        </Button>
        <Button
          variant="outline"
          disabled={status === "stopped"}
          onClick={() => player.stopPlaying()}
          {...usageAttrs("transport.stop")}
        >
          Stop
        </Button>
        {st.loadingSounds && sounding ? (
          <span role="status" className="text-callout text-text-2">
            Loading sounds…
          </span>
        ) : null}
      </div>
      <div className="flex w-[184px] flex-col gap-0.5">
        <div className="flex items-center justify-between text-callout">
          <span>Speed</span>
          <span className="text-text-2">↓ ↑</span>
          <span className="inline-block text-right tabular-nums" style={{ minWidth: "5ch" }} data-testid="speed">
            {st.speed} %
          </span>
        </div>
        <Slider
          aria-label="Speed"
          min={5}
          max={100}
          step={5}
          value={st.speed}
          usage="transport.speed"
          onValueChange={(v) => player.setSpeed(Array.isArray(v) ? v[0]! : v)}
        />
        <span className="text-caption text-text-2 tabular-nums" data-testid="tempo">
          {bpm} BPM
        </span>
      </div>
      {countInBeat !== null ? (
        <button
          type="button"
          aria-label="Cancel count-in"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 font-heading text-[12rem] font-bold text-white"
          onClick={() => {
            recordControlUse("count-in.cancel", "button");
            player.cancelCountIn();
          }}
        >
          {countInBeat}
        </button>
      ) : null}
    </div>
  );
}
