// The mixer's rows: one per audible track (show it, its volume, mute and solo) and the metronome's.
import { AudioLinesIcon } from "lucide-react";
import type { ReactNode } from "react";
import { MetronomeIcon } from "../kit/brand";
import { Button } from "../kit/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuTrigger } from "../kit/menu";
import { classNames } from "../kit/classNames";
import { Slider } from "../kit/value-controls";
import { Toggle } from "../kit/toggle";
import { LabelledTooltip } from "../kit/tooltip";
import { usageAttrs } from "../services/usage";
import { SoundKindIcon, SoundMenuList } from "./SoundMenuList";
import {
  soundKindOf,
  soundLabel,
  soundMarker,
  type SoundMarker,
  soundMenu,
  type SoundTrack,
  type TrackSoundChoice,
  usePacks,
} from "../features/playback";
import { silencedBySolo, tabPlayer as player, trackVolume } from "../features/playback/tab";

export interface MixerTrack {
  sound: SoundTrack;
  name: string;
}

export const trackName = (track: { index: number; name: string }) => track.name.trim() || `Track ${track.index + 1}`;

const volumeTip = (n: number) => `Volume ${n} %`;

function Row({ icon, children, dimmed = false }: { icon: ReactNode; children: ReactNode; dimmed?: boolean }) {
  return (
    <li
      className={classNames("flex items-center gap-2 rounded-md py-1 pr-1 pl-1.5", dimmed && "opacity-45")}
      data-dimmed={dimmed || undefined}
    >
      <span className="flex size-5 shrink-0 items-center justify-center text-text-3 [&_svg]:size-4">{icon}</span>
      {children}
    </li>
  );
}

function PressedButton({
  label,
  tooltip,
  usage,
  pressed,
  onToggle,
  children,
}: {
  label: string;
  tooltip: string;
  usage: string;
  pressed: boolean;
  onToggle: () => void;
  children: string;
}) {
  return (
    <LabelledTooltip label={tooltip}>
      <Toggle
        size="sm"
        aria-label={label}
        pressed={pressed}
        onPressedChange={onToggle}
        className="w-7 px-0 data-pressed:bg-brand-soft data-pressed:text-brand-light"
        {...usageAttrs(usage, pressed ? "off" : "on")}
      >
        {children}
      </Toggle>
    </LabelledTooltip>
  );
}

const markerLooks: Record<SoundMarker, string> = {
  plain: "text-text-3",
  chosen: "text-brand-light",
  // a pack sound would suit this track better than its General-MIDI one
  hint: "text-ok",
};

function SoundButton({
  name,
  marker,
  label,
  children,
}: {
  name: string;
  marker: SoundMarker;
  label: string;
  children: ReactNode;
}) {
  return (
    <DropdownMenu>
      <LabelledTooltip label={label}>
        <DropdownMenuTrigger
          render={
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={`Sound of ${name}`}
              data-marker={marker}
              className={markerLooks[marker]}
            />
          }
          {...usageAttrs("mixer.sound")}
        >
          <AudioLinesIcon />
        </DropdownMenuTrigger>
      </LabelledTooltip>
      <DropdownMenuContent align="end">{children}</DropdownMenuContent>
    </DropdownMenu>
  );
}

// A tab exercise shows its own tracks without choosing one to show and without solo, and its
// metronome row drives the exercise's click volume.
export function MixerRows({
  tracks,
  shown,
  onShow,
  solo = true,
  onSound,
  onClickVolume = player.setClickVolume,
}: {
  tracks: readonly MixerTrack[];
  shown: number | null;
  onShow?: (track: number) => void;
  solo?: boolean;
  onSound: (track: number, choice: TrackSoundChoice) => void;
  onClickVolume?: (value: number) => void;
}) {
  const st = player.tabPlayerStore.use();
  const packs = usePacks();
  const { mix } = st;
  return (
    <ul aria-label="Mixer" className="m-0 flex list-none flex-col gap-0.5 p-0">
      {tracks.map((track) => {
        const index = track.sound.index;
        const volume = trackVolume(mix, index);
        const choice = st.choices.get(index);
        const entry = st.plan?.tracks.get(index);
        return (
          <Row key={index} icon={<SoundKindIcon kind={soundKindOf(track.sound, entry)} />} dimmed={silencedBySolo(mix, index)}>
            <div className="flex min-w-0 flex-1 flex-col">
              {onShow ? (
                <button
                  type="button"
                  aria-current={index === shown || undefined}
                  className={classNames(
                    "truncate rounded px-1 text-left text-callout outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
                    index === shown ? "font-semibold text-brand-light" : "text-text",
                  )}
                  onClick={() => onShow(index)}
                  {...usageAttrs("mixer.show")}
                >
                  {track.name}
                </button>
              ) : (
                <span
                  className={classNames(
                    "truncate px-1 text-callout",
                    index === shown ? "font-semibold text-brand-light" : "text-text",
                  )}
                >
                  {track.name}
                </span>
              )}
              <Slider
                aria-label={`Volume of ${track.name}`}
                min={0}
                max={110}
                step={1}
                value={volume}
                valueTip={volumeTip}
                usage="mixer.volume"
                className="px-1"
                onValueChange={(value) => player.mixAction({ type: "volume", track: index, percent: value as number })}
              />
            </div>
            <SoundButton
              name={track.name}
              marker={soundMarker(track.sound, choice, entry, packs)}
              label={soundLabel(track.sound, choice, entry, packs)}
            >
              <SoundMenuList
                menu={soundMenu(track.sound, choice ?? "file", packs)}
                usage="mixer.sound"
                markTab
                onChoose={(next) => onSound(index, next)}
              />
            </SoundButton>
            <PressedButton
              label={`Mute ${track.name}`}
              tooltip="Mute"
              usage="mixer.mute"
              pressed={mix.muted.has(index)}
              onToggle={() => player.mixAction({ type: "mute", track: index })}
            >
              M
            </PressedButton>
            {solo ? (
              <PressedButton
                label={`Solo ${track.name}`}
                tooltip="Solo"
                usage="mixer.solo"
                pressed={mix.soloed.has(index)}
                onToggle={() => player.mixAction({ type: "solo", track: index })}
              >
                S
              </PressedButton>
            ) : null}
          </Row>
        );
      })}
      <Row icon={<MetronomeIcon />}>
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="px-1 text-callout text-text">Metronome</span>
          <Slider
            aria-label="Volume of Metronome"
            min={0}
            max={110}
            step={1}
            value={st.clickVolume}
            valueTip={volumeTip}
            usage="mixer.volume"
            className="px-1"
            onValueChange={(value) => onClickVolume(value as number)}
          />
        </div>
      </Row>
    </ul>
  );
}

// Name bars of three rows while the score loads.
export function MixerPlaceholder() {
  return (
    <ul role="status" aria-label="Loading tracks" className="m-0 flex list-none flex-col gap-3 p-0 py-1">
      {["w-[70%]", "w-[55%]", "w-[40%]"].map((width) => (
        <li key={width} className="flex items-center gap-2 pl-1.5">
          <span className="size-4 shrink-0 rounded bg-surface-3" />
          <span className={classNames("h-3 animate-pulse rounded-md bg-surface-3", width)} />
        </li>
      ))}
    </ul>
  );
}
