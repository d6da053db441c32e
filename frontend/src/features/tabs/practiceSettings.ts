// A tab's stored practice settings beside the player's store, and the writer that saves them one
// at a time.
import type { Id, PracticeSettings } from "../../bridge/records";
import { logError } from "../../services/log";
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

// One write at a time; a newer value for a tab replaces the one still waiting for it, and waiting
// tabs run in the order they first waited.
export function serialSaveQueue<V>(
  write: (id: Id, value: V) => Promise<unknown>,
  saved: (id: Id) => void,
  source = "tab practice",
) {
  const waiting = new Map<Id, V>();
  let running = false;
  let idle: Promise<void> = Promise.resolve();
  let settle: () => void = () => undefined;

  async function run(): Promise<void> {
    running = true;
    for (let next = waiting.entries().next(); !next.done; next = waiting.entries().next()) {
      const [id, value] = next.value;
      waiting.delete(id);
      try {
        await write(id, value);
        if (!waiting.has(id)) saved(id);
      } catch (error) {
        logError(source, error);
      }
    }
    running = false;
    settle();
  }

  return {
    save(id: Id, value: V): void {
      waiting.set(id, value);
      if (!running) {
        idle = new Promise((resolve) => (settle = resolve));
        void run();
      }
    },
    idle: () => idle,
  };
}
