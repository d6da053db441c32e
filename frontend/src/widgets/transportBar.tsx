// The pieces every player's transport bar is built from, and the rules that decide which key
// presses belong to the screen rather than to a field, a menu or a dialog.
import {
  PauseIcon,
  PlayIcon,
  SlidersHorizontalIcon,
  SquareIcon,
  Volume1Icon,
  Volume2Icon,
  VolumeXIcon,
  type LucideIcon,
} from "lucide-react";
import { createContext, useCallback, useContext, type CSSProperties, type ReactNode } from "react";
import { Button } from "../kit/button";
import { classNames } from "../kit/classNames";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuTrigger,
} from "../kit/menu";
import { Popover, PopoverContent, PopoverTrigger } from "../kit/popover";
import { Spinner } from "../kit/spinner";
import { Toggle } from "../kit/toggle";
import { LabelledTooltip } from "../kit/tooltip";
import { NumberField, Slider } from "../kit/value-controls";
import { overlayOpen } from "../kit/screen-keys";
import { useCompact } from "../kit/small-window";
import { changeVolume, commitVolume, volume } from "../services/settings";
import { usageAttrs } from "../services/usage";

export const playerBoxHeight = 76;

// A bar's form, for the widths it is given (`PlayerBox`'s `widths`): "full" shows captions and
// keeps each side's reserve; "compact" drops the reserve and the captions (the controls keep their
// names and tooltips) and shows Play as an icon; "tight" also gathers the option toggles into one
// pop-over button. A bar given no widths stays "full" and gives way through its container queries.
export type BarForm = "full" | "compact" | "tight";
const BarFormContext = createContext<BarForm | null>(null);
const useBarForm = () => useContext(BarFormContext);

export interface BarWidths {
  // the least width of the full form, and of the compact form
  full: number;
  compact: number;
}

// The widths of the bars of one side reserve, three toggles on the left and up to two controls (or
// a control and a readout) on the right: the full form is both reserves, the centre (Play, Stop)
// and the gaps; the compact form is what its controls take side by side, with some slack.
export const playerBarWidths = (sideWidth: number): BarWidths => ({ full: 2 * sideWidth + 274, compact: 368 });

export function PlayerBox({
  left,
  centre,
  right,
  rightEnd,
  sideWidth = 0,
  widths,
}: {
  left?: ReactNode;
  centre?: ReactNode;
  right?: ReactNode;
  rightEnd?: ReactNode;
  sideWidth?: number;
  widths?: BarWidths;
}) {
  // no widths: nothing to measure, the bar stays full (0 px is never under)
  const [measureFull, underFull] = useCompact(widths?.full ?? 0);
  const [measureCompact, underCompact] = useCompact(widths?.compact ?? 0);
  const measure = useCallback(
    (element: HTMLElement | null) => {
      measureFull(element);
      measureCompact(element);
    },
    [measureFull, measureCompact],
  );
  const form: BarForm | null = !widths ? null : underCompact ? "tight" : underFull ? "compact" : "full";
  // A bar narrower than both sides' reserve and its centre gives up the reserve, then the captions
  // (the controls keep their names and tooltips), so nothing in it overlaps or spills out.
  const side = "minmax(var(--side), 1fr)";
  // in the compact forms each side is at least as wide as what it holds, so nothing reaches out
  const columns =
    form === null || form === "full"
      ? `${side} 1px auto 1px ${side}`
      : "minmax(max-content, 1fr) 1px auto 1px minmax(max-content, 1fr)";
  return (
    <div
      ref={measure}
      data-bar-form={form ?? undefined}
      className={classNames("shrink-0", form === null && "@container/bar")}
      style={{ "--side-reserve": `${sideWidth}px` } as CSSProperties}
    >
      <BarFormContext.Provider value={form}>
        <div
          data-testid="player-box"
          className={classNames(
            "grid items-center border-t border-border bg-surface",
            form === null &&
              "gap-x-4 px-4 [--side:var(--side-reserve)] @max-[42rem]/bar:gap-x-2 @max-[42rem]/bar:px-2 @max-[42rem]/bar:[--side:0px]",
            form === "full" && "gap-x-4 px-4 [--side:var(--side-reserve)]",
            form !== null && form !== "full" && "gap-x-2 px-2",
          )}
          style={{ height: playerBoxHeight, gridTemplateColumns: columns }}
        >
          <div className="flex min-w-0 items-center justify-end gap-1">{left}</div>
          <div aria-hidden className="h-10 bg-border-soft" />
          <div className={classNames("flex items-center justify-center", form === null || form === "full" ? "gap-3" : "gap-2")}>
            {centre}
          </div>
          <div aria-hidden className="h-10 bg-border-soft" />
          <div className="flex min-w-0 items-center justify-start gap-1">
            {right}
            {rightEnd !== undefined ? <div className="ml-auto flex items-center gap-1">{rightEnd}</div> : null}
          </div>
        </div>
      </BarFormContext.Provider>
    </div>
  );
}

// An icon above its caption: the face of the bar's toggles, pickers, sliders and menus.
export function Captioned({ top, label }: { top: ReactNode; label: string }) {
  const form = useBarForm();
  return (
    <span className="flex flex-col items-center gap-0.5">
      <span className="flex h-5 items-center">{top}</span>
      <span
        className={classNames(
          "text-caption font-medium",
          form === null ? "@max-[34rem]/bar:sr-only" : form !== "full" && "sr-only",
        )}
      >
        {label}
      </span>
    </span>
  );
}

export const barControl = "h-[52px] min-w-14 flex-col px-2 @max-[34rem]/bar:min-w-10";
const compactBarControl = "h-10 min-w-9 flex-col px-2";
const useBarControl = () => {
  const form = useBarForm();
  return form === null || form === "full" ? barControl : compactBarControl;
};

export interface ToggleControlProps {
  on: boolean;
  onChange: (on: boolean) => void;
  usage: string;
  icon: LucideIcon;
  label: string;
  shortcut?: string;
  disabled?: boolean;
  disabledReason?: string;
}

export function ToggleControl({
  on,
  onChange,
  usage,
  icon: Icon,
  label,
  shortcut,
  disabled = false,
  disabledReason,
}: ToggleControlProps) {
  const control = useBarControl();
  const toggle = (
    <Toggle
      pressed={on}
      disabled={disabled}
      onPressedChange={(pressed) => onChange(pressed)}
      className={classNames(control, "data-pressed:bg-brand-soft data-pressed:text-brand disabled:opacity-50")}
      {...usageAttrs(usage, on ? "off" : "on")}
    >
      <Captioned top={<Icon />} label={label} />
    </Toggle>
  );
  if (disabled && disabledReason !== undefined)
    return (
      <LabelledTooltip label={disabledReason}>
        <span className="inline-flex">{toggle}</span>
      </LabelledTooltip>
    );
  return (
    <LabelledTooltip label={label} keys={shortcut}>
      {toggle}
    </LabelledTooltip>
  );
}

// A bar's option toggles: side by side, or in the tight form gathered behind one button whose
// pop-over holds the same toggles (their keys work as ever, the pop-over open or not).
export function BarToggles({ toggles }: { toggles: readonly ToggleControlProps[] }) {
  const form = useBarForm();
  if (form !== "tight")
    return (
      <>
        {toggles.map((toggle) => (
          <ToggleControl key={toggle.usage} {...toggle} />
        ))}
      </>
    );
  const anyOn = toggles.some((toggle) => toggle.on);
  const names = toggles.map((toggle) => toggle.label).join(", ");
  return (
    <Popover>
      <LabelledTooltip label={names}>
        <PopoverTrigger
          render={<Button variant="ghost" className={classNames(compactBarControl, anyOn && "text-brand")} />}
          aria-label={`Options: ${names}`}
          {...usageAttrs("transport.options")}
        >
          <SlidersHorizontalIcon aria-hidden />
        </PopoverTrigger>
      </LabelledTooltip>
      <PopoverContent side="top" className="w-auto flex-row gap-1 p-1.5" data-keeps-screen-keys="">
        <BarFormContext.Provider value="full">
          {toggles.map((toggle) => (
            <ToggleControl key={toggle.usage} {...toggle} />
          ))}
        </BarFormContext.Provider>
      </PopoverContent>
    </Popover>
  );
}

export function PlayButton({
  playing,
  disabled = false,
  onClick,
  usage,
}: {
  playing: boolean;
  disabled?: boolean;
  onClick: () => void;
  usage: string;
}) {
  const form = useBarForm();
  const text = playing ? "Pause" : "Play";
  const icon = playing ? <PauseIcon aria-hidden /> : <PlayIcon aria-hidden />;
  if (form === "compact" || form === "tight")
    return (
      <LabelledTooltip label={text} keys="Space">
        <Button
          size="cta"
          className="size-[38px] rounded-full px-0"
          aria-label={text}
          disabled={disabled}
          onClick={onClick}
          {...usageAttrs(usage)}
        >
          {icon}
        </Button>
      </LabelledTooltip>
    );
  return (
    <LabelledTooltip label={text} keys="Space">
      <Button
        size="cta"
        className="w-32 rounded-full @max-[34rem]/bar:w-24"
        disabled={disabled}
        onClick={onClick}
        {...usageAttrs(usage)}
      >
        {icon}
        {text}
      </Button>
    </LabelledTooltip>
  );
}

export function StopButton({ disabled = false, onClick, usage }: { disabled?: boolean; onClick: () => void; usage: string }) {
  return (
    <LabelledTooltip label="Stop" keys="Return">
      <Button
        variant="outline"
        size="icon-lg"
        aria-label="Stop"
        className="rounded-full"
        disabled={disabled}
        onClick={onClick}
        {...usageAttrs(usage)}
      >
        <SquareIcon aria-hidden className="size-3.5 fill-current" />
      </Button>
    </LabelledTooltip>
  );
}

export interface PickerOption<V extends string> {
  value: V;
  short: string;
  name: string;
}

// Every short text is laid in one cell so the button keeps the width of the longest.
function FixedWidth({ texts, shown }: { texts: readonly string[]; shown: string }) {
  return (
    <span className="grid">
      {[shown, ...texts.filter((t) => t !== shown)].map((t, i) => (
        <span key={t} aria-hidden={i > 0 || undefined} className={classNames("col-start-1 row-start-1", i > 0 && "invisible")}>
          {t}
        </span>
      ))}
    </span>
  );
}

export function OptionPicker<V extends string>({
  label,
  value,
  options,
  onChange,
  usage,
}: {
  label: string;
  value: V;
  options: readonly PickerOption<V>[];
  onChange: (value: V) => void;
  usage: string;
}) {
  const current = options.find((o) => o.value === value) ?? options[0]!;
  const control = useBarControl();
  return (
    <DropdownMenu>
      <LabelledTooltip label={label}>
        <DropdownMenuTrigger
          render={<Button variant="ghost" className={control} aria-label={`${label}: ${current.name}`} />}
          {...usageAttrs(usage)}
        >
          <Captioned top={<FixedWidth texts={options.map((o) => o.short)} shown={current.short} />} label={label} />
        </DropdownMenuTrigger>
      </LabelledTooltip>
      <DropdownMenuContent side="top" align="center">
        <DropdownMenuRadioGroup value={current.value} onValueChange={(v) => onChange(v as V)}>
          {options.map((o) => (
            <DropdownMenuRadioItem key={o.value} value={o.value} closeOnClick {...usageAttrs(usage, o.value)}>
              {o.name}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export interface SliderControlProps {
  label: string;
  keys?: string;
  face: ReactNode;
  value: number;
  min: number;
  max: number;
  sliderStep: number;
  onChange: (value: number) => void;
  onCommit?: (value: number) => void;
  footer?: ReactNode;
  unit?: string;
  usage: string;
}

export function SliderControl({
  label,
  keys,
  face,
  value,
  min,
  max,
  sliderStep,
  onChange,
  onCommit,
  footer,
  unit = "%",
  usage,
}: SliderControlProps) {
  const first = (v: number | number[]) => (Array.isArray(v) ? v[0]! : v);
  const control = useBarControl();
  return (
    <Popover>
      <LabelledTooltip label={label} keys={keys}>
        <PopoverTrigger render={<Button variant="ghost" className={control} />} {...usageAttrs(usage)}>
          <Captioned top={face} label={label} />
        </PopoverTrigger>
      </LabelledTooltip>
      <PopoverContent side="top" className="w-auto items-center" data-keeps-screen-keys="" data-passes-screen-keys="">
        <span className="flex items-center gap-1 text-callout">
          <NumberField
            aria-label={unit === "%" ? `${label} percentage` : `${label} in BPM`}
            value={value}
            min={min}
            max={max}
            usage={usage}
            onChange={(v) => {
              onChange(v);
              onCommit?.(v);
            }}
          />
          <span className="text-text-2">{` ${unit}`}</span>
        </span>
        <Slider
          aria-label={`${label} slider`}
          orientation="vertical"
          // a fixed height: the panel's own height follows its content
          className="h-40"
          value={value}
          min={min}
          max={max}
          step={sliderStep}
          usage={usage}
          onValueChange={(v) => onChange(first(v))}
          onValueCommitted={(v) => onCommit?.(first(v))}
        />
        {footer !== undefined ? <span className="text-caption text-text-2 tabular-nums">{footer}</span> : null}
      </PopoverContent>
    </Popover>
  );
}

const volumeIcons = { muted: VolumeXIcon, low: Volume1Icon, high: Volume2Icon };

export function volumeLevel(percent: number): keyof typeof volumeIcons {
  if (percent === 0) return "muted";
  return percent < 50 ? "low" : "high";
}

export function VolumeControl() {
  const percent = Math.round(volume.use() * 100);
  const level = volumeLevel(percent);
  const Icon = volumeIcons[level];
  return (
    <SliderControl
      usage="transport.volume"
      label="Volume"
      face={<Icon aria-hidden data-volume={level} />}
      value={percent}
      min={0}
      max={100}
      sliderStep={1}
      unit="%"
      onChange={(v) => changeVolume(v / 100)}
      onCommit={() => commitVolume()}
    />
  );
}

export function LoadingSounds() {
  const form = useBarForm();
  if (form === "compact" || form === "tight") return <Spinner aria-label="Loading sounds…" className="text-text-2" />;
  return (
    <span role="status" className="text-callout text-text-2">
      Loading sounds…
    </span>
  );
}

export { focusKind, type FocusKind } from "../kit/screen-keys";

// No modifier held and no overlay open; where Enter, Space and the arrows go is `screenTakesKey`'s.
export function isScreenKey(event: Pick<KeyboardEvent, "metaKey" | "ctrlKey" | "altKey">): boolean {
  return !event.metaKey && !event.ctrlKey && !event.altKey && !overlayOpen();
}
