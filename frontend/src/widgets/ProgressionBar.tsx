// The progression player's transport bar: the reference sound's menu, count-in and click, play and
// stop, the strum pattern, the tempo and the volume.
import { MetronomeIcon, TimerIcon } from "lucide-react";
import { useEffect } from "react";
import { Button } from "../kit/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuTrigger } from "../kit/menu";
import { LabelledTooltip } from "../kit/tooltip";
import type { Store } from "../services/store";
import { usageAttrs } from "../services/usage";
import type { createProgressionPlayer, Pattern, ProgressionSettings } from "../features/playback";
import {
  chooseReferenceSound,
  onReferenceSoundChange,
  referenceSound,
  referenceSoundLoading,
  referenceTrack,
  soundKindOfPlan,
  soundLabel,
  soundMenu,
  usePacks,
} from "../features/playback";
import { SoundKindIcon, SoundMenuList } from "./SoundMenuList";
import {
  barControl,
  Captioned,
  LoadingSounds,
  type PickerOption,
  OptionPicker,
  PlayButton,
  PlayerBox,
  SliderControl,
  StopButton,
  ToggleControl,
  VolumeControl,
} from "./transportBar";

export type ProgressionPlayer = ReturnType<typeof createProgressionPlayer>;

export const patternOptions: readonly PickerOption<Pattern>[] = [
  { value: "bar", short: "Strum", name: "Strum once per chord" },
  { value: "beat", short: "Beats", name: "Strum on every beat" },
  { value: "arpeggio", short: "Arpeggio", name: "Arpeggio, note by note" },
];

export const progressionTempo = { min: 40, max: 240 } as const;

export function SoundMenu() {
  const { choice, plan } = referenceSound.use();
  const packs = usePacks();
  return (
    <DropdownMenu>
      <LabelledTooltip label={soundLabel(referenceTrack, choice, plan, packs)}>
        <DropdownMenuTrigger
          render={<Button variant="ghost" className={barControl} aria-label="Sound" />}
          {...usageAttrs("transport.sound")}
        >
          <Captioned top={<SoundKindIcon kind={soundKindOfPlan(plan)} />} label="Sound" />
        </DropdownMenuTrigger>
      </LabelledTooltip>
      <DropdownMenuContent side="top" align="start">
        <SoundMenuList menu={soundMenu(referenceTrack, choice, packs)} usage="transport.sound" onChoose={chooseReferenceSound} />
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

// The settings store is the one the player reads its settings from, so each change is in place
// before the player is told of it.
export function ProgressionBar({
  player,
  settings,
  playable,
}: {
  player: ProgressionPlayer;
  settings: Store<ProgressionSettings>;
  playable: boolean;
}) {
  const st = settings.use();
  const status = player.use().transport.status;
  const loading = referenceSoundLoading.use();
  const sounding = status === "playing" || status === "countingIn";
  const change = (patch: Partial<ProgressionSettings>) => settings.set({ ...settings.get(), ...patch });

  // A new reference sound is a new piece; the position carries over.
  useEffect(() => onReferenceSoundChange(() => player.soundChanged((p) => p)), [player]);

  return (
    <PlayerBox
      left={
        <>
          <SoundMenu />
          <ToggleControl
            on={st.countIn}
            onChange={(countIn) => change({ countIn })}
            usage="transport.count-in"
            icon={TimerIcon}
            label="Count-in"
            shortcut="C"
          />
          <ToggleControl
            on={st.click}
            onChange={(click) => {
              change({ click });
              player.clickChanged();
            }}
            usage="transport.click"
            icon={MetronomeIcon}
            label="Click"
            shortcut="M"
          />
        </>
      }
      centre={
        <>
          <PlayButton playing={sounding} disabled={!playable} onClick={() => player.playOrPause()} usage="transport.play" />
          <StopButton disabled={status === "stopped"} onClick={() => player.stop()} usage="transport.stop" />
          {loading && sounding ? <LoadingSounds /> : null}
        </>
      }
      right={
        <>
          <OptionPicker
            label="Pattern"
            value={st.pattern}
            options={patternOptions}
            usage="transport.pattern"
            onChange={(pattern) => {
              if (pattern === settings.get().pattern) return;
              change({ pattern });
              player.rebuild((p) => p);
            }}
          />
          <SliderControl
            usage="transport.tempo"
            label="Tempo"
            keys="↓ ↑"
            face={
              <span className="grid tabular-nums">
                <span className="col-start-1 row-start-1 text-center">{st.tempo}</span>
                <span aria-hidden className="invisible col-start-1 row-start-1">
                  240
                </span>
              </span>
            }
            value={st.tempo}
            min={progressionTempo.min}
            max={progressionTempo.max}
            sliderStep={1}
            unit="BPM"
            onChange={(tempo) => {
              change({ tempo });
              player.tempoChanged();
            }}
          />
          <VolumeControl />
        </>
      }
    />
  );
}
