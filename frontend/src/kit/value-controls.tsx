// Controls of a number that is dragged, typed or stepped: the number field, the stepper, the
// editable number and the slider.
import { Slider as SliderPrimitive } from "@base-ui/react/slider";
import { ChevronsUpDownIcon, CircleMinusIcon, CirclePlusIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { isPrimaryPress } from "../services/platform";
import { recordControlUse, noUsageSelf } from "../services/usage";
import { Button } from "./button";
import { classNames } from "./classNames";
import { leaveField } from "./focus-return";
import { inputClass } from "./input";
import { decimalsOf, dragStep, parseNumber, plainFormat, plainRead, snapToStep, type Drag, type Range } from "./numbers";
import { Tooltip, TooltipContent, TooltipTrigger } from "./tooltip";

const dragThreshold = 3;

function markValueDragging(on: boolean): void {
  if (on) document.documentElement.setAttribute("data-value-dragging", "");
  else document.documentElement.removeAttribute("data-value-dragging");
}

interface PressState {
  startY: number;
  drag: Drag;
  began: boolean;
  pointerId: number;
}

export interface NumberFieldProps {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  format?: (value: number) => string;
  read?: (text: string) => number;
  "aria-label"?: string;
  disabled?: boolean;
  className?: string;
  usage: string;
}

export function NumberField({
  value,
  onChange,
  min,
  max,
  step = 1,
  format = plainFormat,
  read = plainRead,
  disabled,
  className,
  usage,
  ...rest
}: NumberFieldProps) {
  const range: Range = { min, max, step };
  const [typed, setTyped] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const press = useRef<PressState | null>(null);
  const skipBlurCommit = useRef(false);
  const arrowChanged = useRef(false);
  // Handlers read the value the owner last rendered, which may have moved since the press began.
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });

  const commit = () => {
    if (typed === null) return;
    const result = parseNumber(typed, value, range, read);
    setTyped(null);
    if (result !== value) {
      recordControlUse(usage, "button", { value: result });
      onChange(result);
    }
  };

  const onPointerDown = (event: PointerEvent<HTMLInputElement>) => {
    if (disabled || !isPrimaryPress(event) || document.activeElement === event.currentTarget) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    press.current = { startY: event.clientY, drag: { value, used: 0 }, began: false, pointerId: event.pointerId };
  };

  const onPointerMove = (event: PointerEvent<HTMLInputElement>) => {
    const state = press.current;
    if (!state) return;
    const distance = state.startY - event.clientY;
    if (!state.began) {
      if (Math.abs(distance) < dragThreshold) return;
      state.began = true;
      setDragging(true);
      markValueDragging(true);
    }
    // the owner may have changed the value meanwhile; the drag goes on from there
    const next = dragStep({ value: latest.current, used: state.drag.used }, distance, range, 12);
    state.drag = next;
    if (next.value !== latest.current) onChange(next.value);
  };

  const endPress = (event: PointerEvent<HTMLInputElement>) => {
    const state = press.current;
    if (!state) return;
    press.current = null;
    event.currentTarget.releasePointerCapture?.(state.pointerId);
    if (state.began) {
      setDragging(false);
      markValueDragging(false);
      recordControlUse(usage, "button", { value: latest.current });
    } else if (event.type === "pointerup") {
      input.current?.focus();
      input.current?.select();
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      commit();
      requestAnimationFrame(() => input.current?.select());
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      skipBlurCommit.current = true;
      setTyped(null);
      if (input.current) leaveField(input.current);
    } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
      event.preventDefault();
      const base = typed !== null ? parseNumber(typed, value, range, read) : value;
      const next = Math.min(max, Math.max(min, addStep(base, event.key === "ArrowUp" ? step : -step)));
      setTyped(null);
      if (next === value) return;
      arrowChanged.current = true;
      onChange(next);
    }
  };

  const onKeyUp = (event: KeyboardEvent<HTMLInputElement>) => {
    if ((event.key === "ArrowUp" || event.key === "ArrowDown") && arrowChanged.current) {
      arrowChanged.current = false;
      recordControlUse(usage, "button", { value: latest.current });
    }
  };

  return (
    <input
      ref={input}
      data-slot="input"
      {...noUsageSelf}
      data-dragging={dragging ? "" : undefined}
      type="text"
      inputMode="decimal"
      disabled={disabled}
      aria-label={rest["aria-label"]}
      className={classNames(
        inputClass,
        "w-16 touch-none cursor-ns-resize px-1 text-center font-semibold tabular-nums focus:cursor-text",
        className,
      )}
      value={typed ?? format(value)}
      onChange={(event) => setTyped(event.target.value)}
      onFocus={(event) => event.currentTarget.select()}
      onBlur={() => {
        if (skipBlurCommit.current) {
          skipBlurCommit.current = false;
          setTyped(null);
          return;
        }
        commit();
      }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endPress}
      onPointerCancel={endPress}
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
    />
  );
}

// Arrow-key steps are not snapped, but 0.1 + 0.2 still shows as 0.3.
export function addStep(base: number, delta: number): number {
  const decimals = Math.max(decimalsOf(base), decimalsOf(delta));
  return Number((base + delta).toFixed(Math.min(20, decimals)));
}

export interface StepperProps {
  label: string;
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step: number;
  fieldStep?: number;
  unit?: string;
  format?: (value: number) => string;
  read?: (text: string) => number;
  usage: string;
}

function lowerFirst(text: string): string {
  return text.charAt(0).toLowerCase() + text.slice(1);
}

export function stepTip(sign: "−" | "+", step: number, unit: string | undefined, format: (value: number) => string): string {
  return unit !== undefined ? `${sign}${step} ${unit}` : `${sign}${format(step)}`;
}

export function Stepper({
  label,
  value,
  onChange,
  min,
  max,
  step,
  fieldStep = 1,
  unit,
  format = plainFormat,
  read,
  usage,
}: StepperProps) {
  const press = (next: number) => {
    recordControlUse(usage, "button", { value: next });
    onChange(next);
  };
  const buttonClass =
    "text-brand hover:bg-brand-soft hover:text-brand disabled:text-brand/35 disabled:opacity-100 [&_svg]:size-[22px]";
  return (
    <div className="flex items-center gap-1.5">
      <Tooltip>
        <TooltipTrigger
          render={
            <Button
              variant="ghost"
              size="icon"
              {...noUsageSelf}
              className={buttonClass}
              aria-label={`Decrease ${lowerFirst(label)}`}
              disabled={value <= min}
              focusableWhenDisabled
              onClick={() => press(Math.max(min, value - step))}
            />
          }
        >
          <CircleMinusIcon />
        </TooltipTrigger>
        <TooltipContent>{stepTip("−", step, unit, format)}</TooltipContent>
      </Tooltip>
      <NumberField
        aria-label={label}
        value={value}
        onChange={onChange}
        min={min}
        max={max}
        step={fieldStep}
        format={format}
        read={read}
        usage={usage}
        className="text-heading"
      />
      <Tooltip>
        <TooltipTrigger
          render={
            <Button
              variant="ghost"
              size="icon"
              {...noUsageSelf}
              className={buttonClass}
              aria-label={`Increase ${lowerFirst(label)}`}
              disabled={value >= max}
              focusableWhenDisabled
              onClick={() => press(Math.min(max, value + step))}
            />
          }
        >
          <CirclePlusIcon />
        </TooltipTrigger>
        <TooltipContent>{stepTip("+", step, unit, format)}</TooltipContent>
      </Tooltip>
      {unit !== undefined && <span className="ml-1 text-body text-text-3">{unit}</span>}
    </div>
  );
}

// The value a key gives an editable number: the arrows one step, Page Up and Page Down ten, Home
// and End the limits; always on the step grid within the limits. Null for any other key.
const keySteps: Record<string, number> = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 };

export function keyedValue(key: string, value: number, range: Range): number | null {
  if (key === "Home") return range.min;
  if (key === "End") return snapToStep(range.max, range);
  const by = keySteps[key];
  return by === undefined ? null : snapToStep(value + by * range.step, range);
}

export interface EditableNumberProps {
  usage: string;
  value: number;
  onChange: (value: number) => void;
  onSettle?: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  pxPerStep?: number;
  suffix?: string;
  format?: (value: number) => string;
  read?: (text: string) => number;
  dragMark?: boolean;
  className?: string;
  "aria-label"?: string;
}

export function EditableNumber({
  usage,
  value,
  onChange,
  onSettle,
  min,
  max,
  step = 1,
  pxPerStep = 12,
  suffix,
  format = plainFormat,
  read = plainRead,
  dragMark = true,
  className,
  ...rest
}: EditableNumberProps) {
  const range: Range = { min, max, step };
  const [editing, setEditing] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [text, setText] = useState("");
  const press = useRef<PressState | null>(null);
  const draggedThisSequence = useRef(false);
  const escaped = useRef(false);
  const shown = useRef<HTMLSpanElement>(null);
  // editing left with Enter or Escape hands the focus back to the number, not to the page
  const refocus = useRef(false);
  const keyChanged = useRef(false);
  useEffect(() => {
    if (editing || !refocus.current) return;
    refocus.current = false;
    shown.current?.focus({ preventScroll: true });
  }, [editing]);
  // Handlers read the value the owner last rendered, which may have moved since the press began.
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });

  const endDrag = (target: Element | null) => {
    const state = press.current;
    if (!state) return;
    press.current = null;
    if (target && "releasePointerCapture" in target) {
      try {
        (target as HTMLElement).releasePointerCapture(state.pointerId);
      } catch {
        // the capture was already lost
      }
    }
    if (state.began) {
      setDragging(false);
      markValueDragging(false);
      recordControlUse(usage, "button", { value: latest.current });
      onSettle?.(latest.current);
    }
  };

  const commit = () => {
    const result = parseNumber(text, value, range, read);
    setEditing(false);
    if (result !== value) {
      onChange(result);
      recordControlUse(usage, "button", { value: result });
      onSettle?.(result);
    }
  };

  if (editing) {
    return (
      <input
        data-slot="editable-number"
        data-editing=""
        {...noUsageSelf}
        aria-label={rest["aria-label"]}
        autoFocus
        className={classNames(
          "border-0 bg-transparent p-0 font-[inherit] tracking-[inherit] text-inherit outline-none selection:bg-brand/45",
          className,
        )}
        style={{ width: `max(1.5ch, ${text.length + 0.5}ch)` }}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onFocus={(event) => event.currentTarget.select()}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            refocus.current = true;
            commit();
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            event.nativeEvent.stopImmediatePropagation();
            escaped.current = true;
            refocus.current = true;
            setEditing(false);
          }
        }}
        onBlur={() => {
          if (escaped.current) {
            escaped.current = false;
            return;
          }
          commit();
        }}
      />
    );
  }

  return (
    <span
      ref={shown}
      data-slot="editable-number"
      {...noUsageSelf}
      role="spinbutton"
      tabIndex={0}
      aria-label={rest["aria-label"]}
      aria-valuenow={value}
      aria-valuemin={min}
      aria-valuemax={max}
      data-dragging={dragging ? "" : undefined}
      className={classNames("inline-flex cursor-ns-resize items-baseline tabular-nums touch-none", className)}
      onPointerDown={(event) => {
        if (event.detail <= 1) draggedThisSequence.current = false;
        if (!isPrimaryPress(event)) return;
        event.currentTarget.setPointerCapture?.(event.pointerId);
        press.current = { startY: event.clientY, drag: { value, used: 0 }, began: false, pointerId: event.pointerId };
      }}
      onPointerMove={(event) => {
        const state = press.current;
        if (!state) return;
        if ((event.buttons & 1) === 0) {
          endDrag(event.currentTarget);
          return;
        }
        const distance = state.startY - event.clientY;
        if (!state.began) {
          if (Math.abs(distance) < dragThreshold) return;
          state.began = true;
          draggedThisSequence.current = true;
          setDragging(true);
          markValueDragging(true);
        }
        const next = dragStep({ value: latest.current, used: state.drag.used }, distance, range, pxPerStep);
        state.drag = next;
        if (next.value !== latest.current) onChange(next.value);
      }}
      onPointerUp={(event) => endDrag(event.currentTarget)}
      onPointerCancel={(event) => endDrag(event.currentTarget)}
      onLostPointerCapture={(event) => endDrag(event.currentTarget)}
      onDoubleClick={() => {
        if (draggedThisSequence.current) return;
        setText(format(value));
        setEditing(true);
      }}
      onKeyDown={(event) => {
        if (event.metaKey || event.ctrlKey || event.altKey) return;
        if (event.key === "Enter") {
          event.preventDefault();
          setText(format(value));
          setEditing(true);
          return;
        }
        if (event.key === "Escape") {
          // not the number's: the dialog around it closes, or the screen's own Escape acts; when
          // nothing took it, the focus leaves the number as it leaves any field
          const shownNumber = event.currentTarget;
          const native = event.nativeEvent;
          if (shownNumber.closest("[role=dialog], [role=alertdialog]")) return;
          setTimeout(() => {
            if (!native.defaultPrevented && document.activeElement === shownNumber) leaveField(shownNumber);
          }, 0);
          return;
        }
        const next = keyedValue(event.key, value, range);
        if (next === null) return;
        event.preventDefault();
        if (next === value) return;
        keyChanged.current = true;
        onChange(next);
      }}
      onKeyUp={() => {
        if (!keyChanged.current) return;
        keyChanged.current = false;
        recordControlUse(usage, "button", { value: latest.current });
        onSettle?.(latest.current);
      }}
      onBlur={() => {
        if (!keyChanged.current) return;
        keyChanged.current = false;
        recordControlUse(usage, "button", { value: latest.current });
        onSettle?.(latest.current);
      }}
    >
      {format(value)}
      {suffix}
      {dragMark && (
        <ChevronsUpDownIcon data-slot="drag-mark" className="hidden size-[0.8em] self-center text-text-4 pointer-coarse:inline" />
      )}
    </span>
  );
}

export interface SliderProps {
  value?: number | number[];
  defaultValue?: number | number[];
  min?: number;
  max?: number;
  step?: number;
  orientation?: "horizontal" | "vertical";
  "aria-label"?: string;
  valueTip?: (value: number) => string;
  usage: string;
  disabled?: boolean;
  className?: string;
  onValueChange?: (value: number | number[]) => void;
  onValueCommitted?: (value: number | number[]) => void;
  onPointerDown?: (event: PointerEvent<HTMLDivElement>) => void;
  // arrow keys record one use, with the value reached, when the last arrow is let go
  arrowsOnRelease?: boolean;
}

const arrowKeys = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End"]);

export function Slider({
  value,
  defaultValue,
  min = 0,
  max = 100,
  step,
  orientation = "horizontal",
  valueTip,
  usage,
  disabled,
  className,
  onValueChange,
  onValueCommitted,
  onPointerDown,
  arrowsOnRelease = false,
  ...rest
}: SliderProps) {
  const [tipOpen, setTipOpen] = useState(false);
  const arrows = useRef<{ held: Set<string>; from: number | number[] | undefined }>({ held: new Set(), from: undefined });
  const shownValue = useRef(value);
  useLayoutEffect(() => {
    shownValue.current = value;
  });
  useEffect(() => {
    if (!tipOpen) return;
    const close = () => setTipOpen(false);
    window.addEventListener("pointerup", close);
    window.addEventListener("pointercancel", close);
    return () => {
      window.removeEventListener("pointerup", close);
      window.removeEventListener("pointercancel", close);
    };
  }, [tipOpen]);
  const values = value ?? defaultValue ?? min;
  const thumbCount = Array.isArray(values) ? values.length : 1;
  const showTip = valueTip !== undefined && typeof value === "number";
  const vertical = orientation === "vertical";
  return (
    <SliderPrimitive.Root
      data-slot="slider"
      {...noUsageSelf}
      value={value}
      defaultValue={defaultValue}
      min={min}
      max={max}
      step={step}
      orientation={orientation}
      disabled={disabled}
      thumbAlignment="edge"
      className={classNames(
        "relative flex touch-none select-none data-disabled:opacity-50",
        vertical ? "h-full min-h-40 w-auto min-w-8 flex-col justify-center" : "min-h-6 w-full items-center",
        className,
      )}
      onValueChange={(next) => onValueChange?.(next as number | number[])}
      // the thumb keeps its arrow keys from bubbling: they are seen on their way down
      onKeyDownCapture={(event) => {
        if (!arrowsOnRelease || !arrowKeys.has(event.key)) return;
        if (arrows.current.held.size === 0) arrows.current.from = shownValue.current;
        arrows.current.held.add(event.key);
      }}
      onKeyUpCapture={(event) => {
        const state = arrows.current;
        if (!arrowsOnRelease || !state.held.delete(event.key) || state.held.size > 0) return;
        const reached = shownValue.current;
        if (typeof reached === "number" && reached !== state.from) recordControlUse(usage, "button", { value: reached });
      }}
      onValueCommitted={(next, details) => {
        if (arrowsOnRelease && details.reason === "keyboard") {
          onValueCommitted?.(next as number | number[]);
          return;
        }
        if (Array.isArray(next)) recordControlUse(usage, "button");
        else recordControlUse(usage, "button", { value: next as number });
        onValueCommitted?.(next as number | number[]);
      }}
    >
      <SliderPrimitive.Control
        className={classNames("relative flex grow", vertical ? "h-full w-8 justify-center" : "h-6 w-full items-center")}
        onPointerDown={(event) => {
          if (showTip) setTipOpen(true);
          onPointerDown?.(event);
        }}
      >
        <SliderPrimitive.Track
          data-slot="slider-track"
          className={classNames("relative rounded-full bg-white/15", vertical ? "h-full w-1" : "h-1 w-full grow")}
        >
          <SliderPrimitive.Indicator data-slot="slider-range" className="rounded-full bg-brand" />
          {Array.from({ length: thumbCount }, (_, index) => {
            const thumb = (
              <SliderPrimitive.Thumb
                key={index}
                index={index}
                data-slot="slider-thumb"
                aria-label={rest["aria-label"]}
                className="size-3.5 rounded-full bg-white shadow-[0_1px_3px_rgb(0_0_0/0.5)] outline-none after:absolute after:-inset-2 after:content-[''] hover:shadow-[0_0_0_3px_color-mix(in_srgb,var(--ring)_50%,transparent)] data-dragging:shadow-[0_0_0_3px_color-mix(in_srgb,var(--ring)_50%,transparent)] has-focus-visible:shadow-[0_0_0_2px_var(--ring)]"
              />
            );
            if (!showTip) return thumb;
            return (
              <Tooltip key={index} open={tipOpen} onOpenChange={() => undefined}>
                <TooltipTrigger render={thumb} />
                <TooltipContent>{valueTip!(value as number)}</TooltipContent>
              </Tooltip>
            );
          })}
        </SliderPrimitive.Track>
      </SliderPrimitive.Control>
    </SliderPrimitive.Root>
  );
}
