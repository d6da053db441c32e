// The metronome screen: presets on the left, the tempo widgets in the middle over the player bar,
// the sound settings on the right, and the keys that drive it.
import { useQuery } from "@tanstack/react-query";
import { PlayIcon, RotateCcwIcon, SquareIcon, StarIcon, TimerIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { Id, Preset } from "../../bridge/records";
import { libraryListError } from "../../bridge/query";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import { useFramesWhile } from "../../kit/use-frames";
import { KeyHints, type KeyHint } from "../../kit/key-hints";
import { screenTakesKey } from "../../kit/screen-keys";
import { RadioGroup, RadioGroupItem } from "../../kit/radio-group";
import { Switch } from "../../kit/switch";
import { LabelledTooltip } from "../../kit/tooltip";
import { NumberField, Slider } from "../../kit/value-controls";
import { presetsQuery } from "../../services/library/queries";
import { noUsageSelf, onOff, recordControlUse, recordOption, recordValue, usageAttrs } from "../../services/usage";
import { LibraryList, presetsListConfig, type ListConfig } from "../library";
import {
  addTap,
  metronomeLimits,
  metronomeSounds,
  pageNow,
  setBeats,
  setRampStart,
  setRampTarget,
  snapToStep,
  soundLabels,
  styleBeats,
  subdivisionOptions,
  tapBpm,
  toggleAccent,
  type MetronomeSettings,
  type SubdivisionName,
} from "../playback";
import {
  BeatsEditor,
  DrumBeatDisplay,
  markCurrentBeat,
  RampProgress,
  rampFraction,
  RampSettings,
  TapTempoButton,
  TempoDial,
} from "../../widgets/tempoControls";
import { focusKind, isScreenKey, PlayerBox, ToggleControl, VolumeControl } from "../../widgets/transportBar";
import {
  activePresetId,
  beginHold,
  changeSettings,
  endHold,
  followMetronome,
  forgetDeleted,
  frame,
  holdingArrow,
  mainAction,
  metronomeSettings,
  metronomeTransport,
  openPreset,
  resetStopwatch,
  savePreset,
} from "./metronome";
import { metronomeKey, presetEdited, presetSummary, stopwatchText } from "./model";
import { SavePresetDialog } from "./SavePresetDialog";
import { scrollIntoViewWithin } from "../../kit/scroll";

const presetsConfig: ListConfig<Preset> = {
  ...presetsListConfig,
  // a preset's summary does not depend on the time, so the list gets none
  summary: (preset) => presetSummary(preset),
  beforeRemove: async (ids) => forgetDeleted(ids),
};

let taps: number[] = [];

function tap(at: number): void {
  if (metronomeSettings.get().rampOn) return;
  taps = addTap(taps, at);
  const bpm = tapBpm(taps);
  if (bpm !== null) changeSettings((s) => ({ ...s, bpm }));
}

const set = (change: Partial<MetronomeSettings>) => changeSettings((s) => ({ ...s, ...change }));

// ---- keys ----

// When a key went down or up, on the page's clock: a busy page handles a key late, but a held arrow
// counts the time the key was held. (A document without high-resolution stamps gives epoch time.)
function keyMoment(event: KeyboardEvent): number {
  return event.timeStamp > 1e12 ? event.timeStamp : performance.timeOrigin + event.timeStamp;
}

function useMetronomeKeys(): void {
  useEffect(() => {
    // the tempo before the arrows were pressed, recorded against the one reached when let go
    let tempoFrom: number | null = null;
    const release = (key?: string, at?: number) => {
      if (!endHold(key, at)) return;
      const bpm = metronomeSettings.get().bpm;
      if (tempoFrom !== null && bpm !== tempoFrom) recordValue("tempo.number", bpm, "shortcut");
      tempoFrom = null;
    };
    const onDown = (event: KeyboardEvent) => {
      if (!isScreenKey(event) || !screenTakesKey(event)) return;
      const settings = metronomeSettings.get();
      const phase = metronomeTransport.get().phase;
      const action = metronomeKey(event.key, event.shiftKey, { phase, rampOn: settings.rampOn, focus: focusKind(event) });
      if (!action) return;
      event.preventDefault();
      if (event.repeat) return;
      switch (action.kind) {
        case "main":
          recordControlUse(phase === "stopped" ? "transport.play" : "transport.stop", "shortcut");
          mainAction();
          break;
        case "tempo":
          tempoFrom ??= settings.bpm;
          beginHold(event.key, action.delta, keyMoment(event));
          break;
        case "tap":
          recordControlUse("tempo.tap", "shortcut");
          tap(performance.now());
          break;
        case "countIn":
          recordControlUse("transport.count-in", "shortcut", { option: onOff(!settings.countIn) });
          set({ countIn: !settings.countIn });
          break;
        case "cancel":
          recordControlUse("count-in.cancel", "shortcut");
          mainAction();
          break;
      }
    };
    const onUp = (event: KeyboardEvent) => release(event.key, keyMoment(event));
    const onBlur = () => release();
    window.addEventListener("keydown", onDown);
    window.addEventListener("keyup", onUp);
    window.addEventListener("blur", onBlur);
    return () => {
      release();
      window.removeEventListener("keydown", onDown);
      window.removeEventListener("keyup", onUp);
      window.removeEventListener("blur", onBlur);
    };
  }, []);
}

// ---- display frames ----

interface Shown {
  stopwatch: string;
  countIn: number | null;
  heardBpm: number | null;
}

function useFrames(beats: React.RefObject<HTMLElement | null>): Shown {
  const [shown, setShown] = useState<Shown>({ stopwatch: stopwatchText(0), countIn: null, heardBpm: null });
  const transport = metronomeTransport.use();
  const moving = transport.phase !== "stopped";
  // a held tempo arrow steps in the frames, stopped or running
  const holding = holdingArrow.use();
  useFramesWhile(moving || holding, () => {
    const view = frame(pageNow());
    const next = { stopwatch: stopwatchText(view.stopwatch), countIn: view.countIn, heardBpm: view.heardBpm };
    setShown((before) =>
      before.stopwatch === next.stopwatch && before.countIn === next.countIn && before.heardBpm === next.heardBpm ? before : next,
    );
    if (beats.current) markCurrentBeat(beats.current, view.beat >= 0 ? view.beat : null);
  });
  // stopped, nothing but a reset moves the stopwatch, and no frame runs to show it
  return moving ? shown : { ...shown, stopwatch: stopwatchText(transport.accumulatedMs) };
}

// ---- the parts of the screen ----

// Below this width the settings go under the tempo widgets instead of beside them.
const wideQuery = "(min-width: 1180px)";

function useWide(): boolean {
  const [wide, setWide] = useState(() => typeof window.matchMedia !== "function" || window.matchMedia(wideQuery).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(wideQuery);
    const changed = () => setWide(query.matches);
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);
  return wide;
}

function Centre({ settings, running, heardBpm }: { settings: MetronomeSettings; running: boolean; heardBpm: number | null }) {
  const ramp = settings.ramp;
  let top: ReactNode;
  if (!settings.rampOn) top = <TempoDial tempo={settings.bpm} onChange={(bpm) => set({ bpm })} />;
  else if (!running)
    top = (
      <RampSettings
        ramp={ramp}
        onStart={(bpm) => changeSettings((s) => setRampStart(s, bpm))}
        onTarget={(bpm) => changeSettings((s) => setRampTarget(s, bpm))}
        onIncrease={(increase) => set({ ramp: { ...ramp, increase } })}
        onEvery={(every) => set({ ramp: { ...ramp, every } })}
      />
    );
  else {
    const tempo = heardBpm ?? ramp.start;
    top = (
      <RampProgress
        tempo={tempo}
        fraction={rampFraction(tempo, ramp.start, ramp.target)}
        start={ramp.start}
        target={ramp.target}
      />
    );
  }
  return (
    <>
      <div className="flex aspect-square w-[clamp(150px,calc(100vh-400px),330px)] max-w-full items-center justify-center">
        {top}
      </div>
      <div className={classNames(settings.rampOn && "invisible")}>
        <TapTempoButton onTap={tap} />
      </div>
      {settings.sound === "click" ? (
        <BeatsEditor
          accents={settings.accents}
          onBeats={(n) => changeSettings((s) => setBeats(s, n))}
          onToggle={(i) => changeSettings((s) => toggleAccent(s, i))}
        />
      ) : (
        <DrumBeatDisplay label={soundLabels.get(settings.sound) ?? settings.sound} beats={styleBeats.get(settings.sound) ?? 4} />
      )}
    </>
  );
}

function Section({ title, note, children }: { title: string; note?: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2 border-b border-border-soft px-4 py-3">
      <h3 className="m-0 text-callout font-semibold">{title}</h3>
      {children}
      {note !== undefined ? <p className="m-0 text-footnote text-text-3">{note}</p> : null}
    </section>
  );
}

// A label's click reaches its radio as a second click, so the radios record their choice themselves.
function SettingsPanel({ settings, running, beside }: { settings: MetronomeSettings; running: boolean; beside: boolean }) {
  const sounds = useRef<HTMLDivElement>(null);
  // the sound list scrolls to the chosen sound by itself: scrollIntoView would scroll the screen too
  useEffect(() => {
    const list = sounds.current;
    const chosen = list?.querySelector<HTMLElement>(`[data-sound="${settings.sound}"]`);
    if (list && chosen) scrollIntoViewWithin(list, chosen);
  }, [settings.sound]);
  const skip = metronomeLimits.skipPercent;
  const click = settings.sound === "click";
  return (
    <aside
      aria-label="Metronome settings"
      className={classNames(
        "flex shrink-0 flex-col",
        beside ? "h-full w-[250px] overflow-y-auto border-l border-border-soft" : "w-full border-t border-border-soft",
      )}
    >
      <Section title="Sound">
        <div ref={sounds} className="max-h-[220px] overflow-y-auto">
          <RadioGroup
            aria-label="Sound"
            value={settings.sound}
            onValueChange={(sound) => {
              recordOption("metronome.sound", "button", sound as string);
              set({ sound: sound as string });
            }}
          >
            {metronomeSounds.map((sound) => (
              <label
                key={sound.id}
                data-sound={sound.id}
                className="flex items-center gap-2 py-0.5 text-callout"
                {...usageAttrs("metronome.sound", sound.id)}
                {...noUsageSelf}
              >
                <RadioGroupItem value={sound.id} />
                {sound.label}
              </label>
            ))}
          </RadioGroup>
        </div>
      </Section>
      {click && (
        <Section title="Subdivision" note="Clicks between the beats keep your eighths and triplets even.">
          <RadioGroup
            aria-label="Subdivision"
            value={settings.subdivision}
            onValueChange={(subdivision) => {
              recordOption("metronome.subdivision", "button", subdivision as string);
              set({ subdivision: subdivision as SubdivisionName });
            }}
            className="flex gap-3"
          >
            {subdivisionOptions.map((option) => (
              <label
                key={option.value}
                className="flex items-center gap-1.5 text-callout"
                {...usageAttrs("metronome.subdivision", option.value)}
                {...noUsageSelf}
              >
                <RadioGroupItem value={option.value} />
                {option.label}
              </label>
            ))}
          </RadioGroup>
        </Section>
      )}
      <Section
        title="Tempo ramp"
        note="Start slow and let the tempo climb by itself: the surest way to bring a hard part up to speed."
      >
        <label className="flex items-center justify-between text-callout">
          Ramp the tempo
          <Switch
            checked={settings.rampOn}
            disabled={running}
            onCheckedChange={(rampOn) => {
              if (rampOn) endHold();
              set({ rampOn });
            }}
            {...usageAttrs("metronome.ramp", onOff(!settings.rampOn))}
          />
        </label>
      </Section>
      {click && (
        <Section
          title="Skip notes"
          note="Silences random beats, so you have to keep time yourself: it shows whether your inner pulse holds. Beat 1 and accents always sound."
        >
          <span className="flex items-center gap-1 text-callout">
            <NumberField
              aria-label="Skip notes"
              usage="metronome.skip-notes"
              value={settings.skipPercent}
              min={skip.min}
              max={skip.max}
              step={skip.step}
              onChange={(value) => set({ skipPercent: snapToStep(value, skip) })}
            />
            <span className="text-text-2"> %</span>
          </span>
          <Slider
            aria-label="Skip notes slider"
            usage="metronome.skip-notes"
            arrowsOnRelease
            value={settings.skipPercent}
            min={skip.min}
            max={skip.max}
            step={skip.step}
            onValueChange={(value) => set({ skipPercent: snapToStep(Array.isArray(value) ? value[0]! : value, skip) })}
          />
        </Section>
      )}
    </aside>
  );
}

function keyHints(settings: MetronomeSettings, stopped: boolean): KeyHint[] {
  return [
    { keys: ["Space"], label: "play / stop" },
    ...(settings.rampOn
      ? []
      : [
          { keys: ["↑", "↓"], label: "tempo" },
          { keys: ["T"], label: "tap tempo" },
        ]),
    ...(stopped ? [{ keys: ["C"], label: "count-in" }] : []),
  ];
}

export function MetronomeScreen() {
  const settings = metronomeSettings.use();
  const transport = metronomeTransport.use();
  const activeId = activePresetId.use();
  const query = useQuery(presetsQuery);
  const presets = query.data?.presets;
  const active = presets?.find((preset) => preset.id === activeId) ?? null;
  const edited = active !== null && presetEdited(settings, active);
  const [reveal, setReveal] = useState<{ id: Id; at: number } | null>(null);
  const [saving, setSaving] = useState(false);
  // The dialog is there only while open, so nothing hands the focus back when it goes: the button
  // that opened it takes it again.
  const savedFrom = useRef<HTMLElement | null>(null);
  const openSave = () => {
    savedFrom.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setSaving(true);
  };
  useEffect(() => {
    if (saving) return;
    const from = savedFrom.current;
    savedFrom.current = null;
    if (from?.isConnected) from.focus({ preventScroll: true });
  }, [saving]);
  const beats = useRef<HTMLDivElement>(null);
  const shown = useFrames(beats);
  const running = transport.phase !== "stopped";
  const hints = useMemo(() => keyHints(settings, !running), [settings, running]);
  const wide = useWide();

  useEffect(() => followMetronome(), []);
  useMetronomeKeys();

  return (
    <div data-screen="metronome" className="flex h-full min-h-0">
      <LibraryList
        config={presetsConfig}
        items={presets}
        folders={query.data?.folders}
        failure={libraryListError("presets", query)}
        onOpen={openPreset}
        reveal={reveal}
        dirtyId={edited ? activeId : null}
        now={0}
      />
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex min-h-0 flex-1">
          <section aria-label="Metronome" className="flex min-w-0 flex-1 flex-col overflow-y-auto">
            <header className="flex items-center justify-between gap-2 px-6 pt-5 pb-1">
              <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">Metronome</h1>
              <Button variant="outline" {...usageAttrs("metronome.preset.save")} onClick={openSave}>
                <StarIcon className={classNames(active !== null && !edited && "fill-current text-brand")} />
                Save preset
              </Button>
            </header>
            <div ref={beats} className="flex flex-1 flex-col items-center justify-center gap-4 px-6 pb-4">
              <Centre settings={settings} running={running} heardBpm={shown.heardBpm} />
            </div>
            {wide ? null : <SettingsPanel settings={settings} running={running} beside={false} />}
          </section>
          {wide ? <SettingsPanel settings={settings} running={running} beside /> : null}
        </div>
        <PlayerBox
          sideWidth={wide ? 180 : 0}
          left={
            <>
              {/* on a narrow window the volume balances the stopwatch across the bar */}
              {wide ? null : <VolumeControl />}
              <ToggleControl
                on={settings.countIn}
                onChange={(countIn) => set({ countIn })}
                usage="transport.count-in"
                icon={TimerIcon}
                label="Count-in"
                shortcut="C"
                disabled={running}
              />
            </>
          }
          centre={
            <LabelledTooltip label={running ? "Stop" : "Play"} keys="Space">
              <Button
                size="cta"
                className="w-32 rounded-full"
                onClick={mainAction}
                {...usageAttrs(running ? "transport.stop" : "transport.play")}
              >
                {running ? <SquareIcon aria-hidden className="size-3.5 fill-current" /> : <PlayIcon aria-hidden />}
                {running ? "Stop" : "Play"}
              </Button>
            </LabelledTooltip>
          }
          right={
            <>
              <span data-testid="stopwatch" aria-label="Stopwatch" className="min-w-16 font-heading text-title tabular-nums">
                {shown.stopwatch}
              </span>
              <LabelledTooltip label="Reset stopwatch">
                <Button
                  variant="ghost"
                  size="icon"
                  aria-label="Reset stopwatch"
                  disabled={!running && transport.accumulatedMs === 0}
                  onClick={resetStopwatch}
                  {...usageAttrs("metronome.stopwatch.reset")}
                >
                  <RotateCcwIcon />
                </Button>
              </LabelledTooltip>
            </>
          }
          rightEnd={wide ? <VolumeControl /> : undefined}
        />
        <KeyHints hints={hints} />
      </div>
      {shown.countIn !== null ? (
        <div
          role="presentation"
          data-testid="count-in"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 font-heading text-[12rem] font-bold text-white"
          onPointerDown={() => {
            recordControlUse("count-in.cancel", "button");
            mainAction();
          }}
        >
          {shown.countIn}
        </div>
      ) : null}
      {saving ? (
        <SavePresetDialog
          active={active}
          onSave={async (name) => {
            const id = await savePreset(name, presets ?? []);
            if (id !== null) setReveal({ id, at: Date.now() });
          }}
          onClose={() => setSaving(false)}
        />
      ) : null}
    </div>
  );
}
