// A metronome exercise's centre (its chords or its scale, the tempo dial, the ramp and the beats)
// and the meter of the tempo against the target.
import { useRef } from "react";
import type { Exercise } from "../../bridge/records";
import { Button } from "../../kit/button";
import { usageAttrs } from "../../services/usage";
import { chordEntryById } from "../../theory/chordCatalogue";
import { ChordDiagram } from "../chordDiagram";
import { scaleById, scaleTitle } from "../../theory/scales";
import { Fretboard } from "../Fretboard";
import { soundLabels, styleBeats } from "../../features/playback";
import {
  RampProgress,
  RampSettings,
  rampFraction,
  TapTempoButton,
  TempoDial,
  BeatsEditor,
  DrumBeatDisplay,
} from "../tempoControls";
import { exercisePlayer as player, shownBpm } from "../../features/playback/exercise";
import { progressColour } from "./progressChart";
import { useScaleTuning } from "./scaleTuning";

export function MetronomeCentre({ exercise }: { exercise: Exercise }) {
  const content = exercise.content;
  const open = player.openStore.use();
  const st = player.playerStore.use();
  const frame = player.frameStore.use();
  const preview = player.previewStore.use();
  const centre = useRef<HTMLDivElement>(null);
  const tuning = useScaleTuning(content);
  if (!open) return null;
  const sounding = st.transport.status === "playing" || st.transport.status === "countingIn";
  if (content.type === "chordChange") {
    const n = content.chords.length;
    const columns = n <= 3 ? n : n === 4 ? 2 : 3;
    return (
      <div className="px-8 py-4">
        <p className="text-text-2">Click a chord to hear it</p>
        <div className="grid gap-3" style={{ gridTemplateColumns: `repeat(${Math.max(1, columns)}, minmax(0, 1fr))` }}>
          {content.chords.map((id, k) => {
            const entry = chordEntryById(id);
            return (
              <button
                key={`${id}-${k}`}
                type="button"
                disabled={!entry}
                aria-label={entry ? `Strum ${entry.name}` : "Unknown chord"}
                className="flex items-center justify-center rounded-xl border border-border bg-surface py-4 hover:bg-hover disabled:opacity-50"
                {...usageAttrs("chord.strum")}
                onPointerDown={(event) => event.button === 0 && player.strumChord(id)}
              >
                <ChordDiagram entry={entry ?? null} shape={entry ? undefined : null} size="large" showName />
              </button>
            );
          })}
        </div>
      </div>
    );
  }
  if (content.type === "scale") {
    const pattern = scaleById(content.pattern);
    if (!pattern || !tuning) return null;
    return (
      <div className="flex flex-col items-start gap-3 px-8 py-4">
        <p className="m-0 text-title">{scaleTitle(content.root, pattern)}</p>
        <p className="m-0 text-text-2">{tuning.name}</p>
        <div className="w-full max-w-[960px]">
          <Fretboard
            root={content.root}
            pattern={pattern}
            tuning={tuning}
            show={{ labels: "degrees", position: null, ringed: false, colours: true }}
          />
        </div>
        <Button
          variant="outline"
          disabled={sounding}
          {...usageAttrs("exercise.preview", preview !== null ? "off" : "on")}
          onClick={player.toggleScalePreview}
        >
          {preview !== null ? "Stop Preview" : "Preview"}
        </Button>
      </div>
    );
  }
  const ramp = open.practice.ramp;
  return (
    <div ref={centre} className="mx-auto flex w-full max-w-[330px] flex-col items-center gap-4 px-4 py-4">
      {!ramp.on ? (
        <TempoDial tempo={open.currentBpm} onChange={player.setExerciseTempo} />
      ) : sounding ? (
        <RampProgress
          tempo={frame.heardBpm ?? shownBpm(open, st)}
          fraction={rampFraction(frame.heardBpm ?? shownBpm(open, st), ramp.start, ramp.target)}
          start={ramp.start}
          target={ramp.target}
        />
      ) : (
        <RampSettings
          ramp={ramp}
          onStart={(v) => player.setExerciseRampField("start", v)}
          onTarget={(v) => player.setExerciseRampField("target", v)}
          onIncrease={(v) => player.setExerciseRampField("increase", v)}
          onEvery={(v) => player.setExerciseRampField("every", v)}
        />
      )}
      {!ramp.on ? <TapTempoButton onTap={(at) => player.tapExerciseTempo(at)} /> : null}
      {open.practice.metronome.sound === "click" ? (
        <BeatsEditor accents={open.practice.accents} onBeats={player.setExerciseBeats} onToggle={player.toggleExerciseAccent} />
      ) : (
        <DrumBeatDisplay
          label={soundLabels.get(open.practice.metronome.sound) ?? ""}
          beats={styleBeats.get(open.practice.metronome.sound) ?? 4}
        />
      )}
    </div>
  );
}

export function TargetMeter({ exercise }: { exercise: Exercise }) {
  const open = player.openStore.use();
  const st = player.playerStore.use();
  const frame = player.frameStore.use();
  if (!open) return null;
  const current = frame.heardBpm ?? shownBpm(open, st);
  const target = exercise.targetBpm;
  const share = target > 0 ? Math.min(1, current / target) : 0;
  const colour = progressColour(current, target);
  return (
    <div
      role="meter"
      aria-label="Tempo against the target"
      aria-valuemin={0}
      aria-valuemax={target}
      aria-valuenow={current}
      className="flex items-center gap-3 border-t border-border-soft px-6 pt-2"
    >
      <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-surface-2">
        <div className="h-full rounded-full" style={{ width: `${share * 100}%`, background: colour }} />
      </div>
      <span data-testid="target-meter" className="text-callout text-text-2 tabular-nums">
        <span style={{ color: colour }}>{current}</span> of {target} BPM
      </span>
    </div>
  );
}
