// A tab's stored practice settings beside the player's store, and the writer that saves them one
// at a time.
import type { PracticeSettings } from "../../../bridge/records";
import { mixerFromVolumes, trackVolumesOf, type MixerState } from "./mixer";

export interface Selection {
  first: number;
  last: number;
}

export interface PracticeFields {
  speed: number;
  countIn: boolean;
  click: boolean;
  selection: Selection | null;
  loop: boolean;
  mix: MixerState;
  clickVolume: number;
}

export const defaultPractice: PracticeSettings = Object.freeze({
  speedPercent: 100,
  countIn: false,
  click: false,
  loopOn: false,
  loopBars: null,
  trackVolumes: [],
  clickVolume: 100,
});

export function practiceFields(settings: PracticeSettings): PracticeFields {
  const bars = settings.loopBars;
  return {
    speed: settings.speedPercent,
    countIn: settings.countIn,
    click: settings.click,
    selection: bars ? { first: bars[0], last: bars[1] } : null,
    loop: settings.loopOn && bars !== null,
    mix: mixerFromVolumes(settings.trackVolumes),
    clickVolume: settings.clickVolume,
  };
}

export function practiceSettingsOf(fields: PracticeFields): PracticeSettings {
  return {
    speedPercent: fields.speed,
    countIn: fields.countIn,
    click: fields.click,
    loopOn: fields.loop,
    loopBars: fields.selection ? [fields.selection.first, fields.selection.last] : null,
    trackVolumes: trackVolumesOf(fields.mix),
    clickVolume: fields.clickVolume,
  };
}

export function samePractice(a: PracticeSettings, b: PracticeSettings): boolean {
  const loop = (s: PracticeSettings) => (s.loopOn && s.loopBars ? s.loopBars.join(",") : "");
  const volumes = (s: PracticeSettings) =>
    JSON.stringify(s.trackVolumes.filter(([, v]) => v !== 100).sort((x, y) => x[0] - y[0]));
  return (
    a.speedPercent === b.speedPercent &&
    a.countIn === b.countIn &&
    a.click === b.click &&
    a.clickVolume === b.clickVolume &&
    loop(a) === loop(b) &&
    volumes(a) === volumes(b)
  );
}

// What the writer compares: the same practice, with the loop switch and the raw bars equal too.
export function sameStored(a: PracticeSettings, b: PracticeSettings): boolean {
  return samePractice(a, b) && a.loopOn === b.loopOn && String(a.loopBars) === String(b.loopBars);
}
