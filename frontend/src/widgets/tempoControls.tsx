// The tempo widgets the practice screens share: the tempo dial, the ramp's settings and progress,
// tap tempo, the beats-and-accents editor and a drum beat's beats.
import { HandIcon, MinusIcon, PlusIcon } from "lucide-react";
import {
  useEffect,
  useLayoutEffect,
  useRef,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { Button } from "../kit/button";
import { EditableNumber } from "../kit/value-controls";
import { recordControlUse, noUsageSelf, usageAttrs } from "../services/usage";
import { metronomeLimits, snapToStep } from "../features/playback";

export const dial = { size: 330, centre: 165, radius: 149, stroke: 10, handle: 13, from: 120, sweep: 300 } as const;
const bpm = metronomeLimits.bpm;

export function valueAngle(tempo: number): number {
  return dial.from + ((snapToStep(tempo, bpm) - bpm.min) / (bpm.max - bpm.min)) * dial.sweep;
}

export function rampFraction(tempo: number, start: number, target: number): number {
  if (target <= start) return 1;
  return Math.min(1, Math.max(0, (tempo - start) / (target - start)));
}

function point(angle: number): [number, number] {
  const r = (angle * Math.PI) / 180;
  return [dial.centre + dial.radius * Math.cos(r), dial.centre + dial.radius * Math.sin(r)];
}

export function arcPath(from: number, to: number): string {
  const [x0, y0] = point(from);
  const [x1, y1] = point(to);
  return `M ${x0} ${y0} A ${dial.radius} ${dial.radius} 0 ${to - from > 180 ? 1 : 0} 1 ${x1} ${y1}`;
}

// The tempo at a point of the dial (view-box units from its centre). A press takes the tempo under
// the pointer; a move within a drag (from the tempo it has reached) never jumps across the gap at
// the bottom.
export function tempoAtPoint(x: number, y: number, dragFrom?: number): number {
  const a = ((((Math.atan2(y, x) * 180) / Math.PI - dial.from) % 360) + 360) % 360;
  let tempo: number;
  if (a > dial.sweep) tempo = a - dial.sweep < 30 ? bpm.max : bpm.min;
  else tempo = Math.floor(bpm.min + (a / dial.sweep) * (bpm.max - bpm.min) + 0.5);
  if (dragFrom !== undefined && Math.abs(tempo - dragFrom) > (bpm.max - bpm.min) / 2) return dragFrom > 165 ? bpm.max : bpm.min;
  return tempo;
}

// Wheel steps of 12 pixels, a line counting 16; the remainder carries into the next event.
export function wheelSteps(carried: number, deltaY: number, lines: boolean): { steps: number; carried: number } {
  const total = carried - deltaY * (lines ? 16 : 1);
  const steps = Math.trunc(total / 12);
  return { steps, carried: total - steps * 12 };
}

interface WheelTurn {
  carried: number;
  remembered: number | null;
}

function recordWheel(turn: WheelTurn) {
  if (turn.remembered !== null) recordControlUse("tempo.dial", "button", { value: turn.remembered });
  turn.remembered = null;
}

function DialDrawing({ fraction, handle }: { fraction: number; handle: boolean }) {
  const angle = dial.from + fraction * dial.sweep;
  const [hx, hy] = point(angle);
  return (
    <svg viewBox={`0 0 ${dial.size} ${dial.size}`} className="absolute inset-0 size-full" aria-hidden>
      <path
        d={arcPath(dial.from, dial.from + dial.sweep)}
        fill="none"
        stroke="var(--border-strong)"
        strokeWidth={dial.stroke}
        strokeLinecap="round"
      />
      {fraction > 0 && (
        <path d={arcPath(dial.from, angle)} fill="none" stroke="var(--brand)" strokeWidth={dial.stroke} strokeLinecap="round" />
      )}
      {handle && <circle cx={hx} cy={hy} r={dial.handle} fill="var(--brand)" />}
    </svg>
  );
}

export function DialPicture({ tempo }: { tempo: number }) {
  return (
    <div className="relative aspect-square">
      <DialDrawing fraction={(valueAngle(tempo) - dial.from) / dial.sweep} handle />
    </div>
  );
}

export function TempoDial({ tempo, onChange }: { tempo: number; onChange: (tempo: number) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const gesture = useRef<number | null>(null);
  const wheel = useRef<WheelTurn>({ carried: 0, remembered: null });
  const current = useRef(tempo);
  // The wheel listener stays subscribed for the dial's life, so that a turn is recorded once
  // however the owner passes its callback.
  const latestOnChange = useRef(onChange);
  useLayoutEffect(() => {
    current.current = tempo;
    latestOnChange.current = onChange;
  });

  const setFrom = (event: ReactPointerEvent, dragging: boolean) => {
    const rect = box.current!.getBoundingClientRect();
    const scale = dial.size / rect.width;
    const x = (event.clientX - rect.left) * scale - dial.centre;
    const y = (event.clientY - rect.top) * scale - dial.centre;
    const next = tempoAtPoint(x, y, dragging ? current.current : undefined);
    if (next === current.current) return;
    gesture.current = next;
    onChange(next);
  };
  useEffect(() => {
    const element = box.current!;
    const state = wheel.current;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const { steps, carried } = wheelSteps(state.carried, event.deltaY, event.deltaMode === 1);
      state.carried = carried;
      if (steps === 0) return;
      const next = snapToStep(current.current + steps, bpm);
      if (next !== current.current) latestOnChange.current(next);
      state.remembered = next;
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      element.removeEventListener("wheel", onWheel);
      recordWheel(state);
    };
  }, []);

  return (
    <div
      ref={box}
      role="slider"
      aria-label="Tempo dial"
      aria-valuemin={bpm.min}
      aria-valuemax={bpm.max}
      aria-valuenow={tempo}
      tabIndex={-1}
      className="relative aspect-square w-full touch-none select-none"
      {...noUsageSelf}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.currentTarget.setPointerCapture(event.pointerId);
        gesture.current = null;
        setFrom(event, false);
      }}
      onPointerMove={(event) => {
        if (event.currentTarget.hasPointerCapture(event.pointerId)) setFrom(event, true);
      }}
      onLostPointerCapture={() => {
        if (gesture.current !== null) recordControlUse("tempo.dial", "button", { value: gesture.current });
        gesture.current = null;
      }}
      onPointerLeave={() => recordWheel(wheel.current)}
    >
      <DialDrawing fraction={(valueAngle(tempo) - dial.from) / dial.sweep} handle />
      {/* The middle lets presses through to the dial; only the number keeps its own. */}
      <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center">
        <div className="pointer-events-auto" onPointerDown={(event) => event.stopPropagation()}>
          <EditableNumber
            usage="tempo.number"
            aria-label="Tempo"
            value={tempo}
            min={bpm.min}
            max={bpm.max}
            dragMark={false}
            onChange={onChange}
            className="font-heading text-[64px] leading-none font-bold tabular-nums"
          />
        </div>
        <span className="text-text-2">BPM</span>
      </div>
    </div>
  );
}

export function RampProgress({
  tempo,
  fraction,
  start,
  target,
}: {
  tempo: number;
  fraction: number;
  start: number;
  target: number;
}) {
  return (
    <div className="relative aspect-square w-full" data-fraction={fraction}>
      <DialDrawing fraction={fraction} handle={false} />
      <div className="absolute inset-0 flex flex-col items-center justify-center">
        <span className="font-heading text-[64px] leading-none font-bold tabular-nums">{tempo}</span>
        <span className="text-text-2">BPM</span>
        <span className="text-text-2">{`${start} → ${target}`}</span>
      </div>
    </div>
  );
}

export interface RampValues {
  start: number;
  target: number;
  increase: number;
  every: number;
}

export function RampSettings({
  ramp,
  onStart,
  onTarget,
  onIncrease,
  onEvery,
}: {
  ramp: RampValues;
  onStart: (bpm: number) => void;
  onTarget: (bpm: number) => void;
  onIncrease: (n: number) => void;
  onEvery: (n: number) => void;
}) {
  const rows = [
    {
      label: "Start",
      usage: "metronome.ramp.start",
      limits: metronomeLimits.rampBpm,
      unit: "BPM",
      value: ramp.start,
      to: onStart,
    },
    {
      label: "Target",
      usage: "metronome.ramp.target",
      limits: metronomeLimits.rampBpm,
      unit: "BPM",
      value: ramp.target,
      to: onTarget,
    },
    {
      label: "Increase by",
      usage: "metronome.ramp.increase",
      limits: metronomeLimits.increase,
      unit: "BPM",
      value: ramp.increase,
      to: onIncrease,
    },
    {
      label: "Every",
      usage: "metronome.ramp.every",
      limits: metronomeLimits.every,
      unit: "bars",
      value: ramp.every,
      to: onEvery,
    },
  ];
  return (
    <section aria-label="Tempo ramp settings" className="flex flex-col gap-2">
      <h2 className="m-0 text-headline font-semibold">Tempo ramp settings</h2>
      {rows.map((row) => (
        <div key={row.label} className="flex items-center gap-3">
          <span className="min-w-28 text-text-2">{row.label}</span>
          <EditableNumber
            usage={row.usage}
            aria-label={row.label}
            value={row.value}
            min={row.limits.min}
            max={row.limits.max}
            onChange={row.to}
          />
          <span className="text-text-2">{row.unit}</span>
        </div>
      ))}
    </section>
  );
}

// A tap button's presses, each timed when it lands: the primary button's press, or Enter or Space
// on the focused button. A key taps through the click it gives the button, so a key the screen
// takes instead (Space after a pointer press plays) taps nothing; it is timed at its own press
// (Space clicks only when let go), and a held key's repeats are not taps.
export function useTapPress(onTap: (at: number) => void) {
  const key = useRef<{ at: number; repeat: boolean } | null>(null);
  return {
    onPointerDown: (event: ReactPointerEvent) => {
      if (event.button === 0) onTap(performance.now());
    },
    onKeyDown: (event: ReactKeyboardEvent) => {
      if (event.key === "Enter" || event.key === " ") key.current = { at: performance.now(), repeat: event.repeat };
    },
    onClick: (event: ReactMouseEvent) => {
      // a pointer's click (detail 1 or more) was tapped on its press
      if (event.detail !== 0) return;
      const pressed = key.current;
      key.current = null;
      if (pressed?.repeat) return;
      onTap(pressed?.at ?? performance.now());
    },
  };
}

export function TapTempoButton({ onTap }: { onTap: (at: number) => void }) {
  return (
    <Button variant="outline" {...usageAttrs("tempo.tap")} {...useTapPress(onTap)}>
      <HandIcon /> Tap tempo
    </Button>
  );
}

export function BeatsEditor({
  accents,
  onBeats,
  onToggle,
}: {
  accents: readonly boolean[];
  onBeats: (n: number) => void;
  onToggle: (index: number) => void;
}) {
  const n = accents.length;
  const limits = metronomeLimits.beats;
  const step = (to: number) => {
    recordControlUse("metronome.beats", "button", { value: to });
    onBeats(to);
  };
  return (
    <div className="flex flex-col items-center gap-3">
      <div className="flex items-center gap-2">
        <Button
          variant="ghost"
          size="icon"
          aria-label="Fewer beats"
          disabled={n <= limits.min}
          onClick={() => step(n - 1)}
          {...noUsageSelf}
        >
          <MinusIcon />
        </Button>
        <EditableNumber
          usage="metronome.beats"
          aria-label="Beats"
          value={n}
          min={limits.min}
          max={limits.max}
          suffix=" beats"
          onChange={onBeats}
        />
        <Button
          variant="ghost"
          size="icon"
          aria-label="More beats"
          disabled={n >= limits.max}
          onClick={() => step(n + 1)}
          {...noUsageSelf}
        >
          <PlusIcon />
        </Button>
      </div>
      <div className="flex gap-2">
        {accents.map((on, i) => (
          <button
            key={i}
            type="button"
            aria-label={`Beat ${i + 1}`}
            aria-pressed={on}
            data-beat={i}
            className={`size-10 rounded-full border border-border-strong ${on ? "bg-brand text-on-brand" : ""} data-current:ring-2 data-current:ring-brand`}
            onClick={() => onToggle(i)}
            {...usageAttrs("metronome.accent", on ? "off" : "on")}
          >
            {i + 1}
          </button>
        ))}
      </div>
      <p className="m-0 text-footnote text-text-2">Click a beat to accent it</p>
    </div>
  );
}

export function DrumBeatDisplay({ label, beats }: { label: string; beats: number }) {
  return (
    <div className="flex flex-col items-center gap-3">
      <h2 className="m-0 text-headline font-semibold">{label}</h2>
      <div className="flex gap-2">
        {Array.from({ length: beats }, (_, i) => (
          <span
            key={i}
            data-beat={i}
            className={`size-3 rounded-full bg-text-2 ${i === 0 ? "ring-2 ring-brand" : ""} data-current:bg-brand`}
          />
        ))}
      </div>
      <p className="m-0 text-footnote text-text-2">
        Beats, accents, subdivision and skip notes cannot be used with drum grooves.
      </p>
    </div>
  );
}

// Marks the beat being heard on the elements directly, at display-frame rate.
export function markCurrentBeat(root: ParentNode, beat: number | null): void {
  for (const element of root.querySelectorAll<HTMLElement>("[data-beat]")) {
    if (beat !== null && element.dataset.beat === String(beat)) element.setAttribute("data-current", "");
    else element.removeAttribute("data-current");
  }
}
