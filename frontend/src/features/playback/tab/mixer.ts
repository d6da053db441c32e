// The track mix of the tab player: mutes and solos last while the tab is open; only volumes
// other than 100 are stored with the tab.
import type { TrackVolume } from "../../../bridge/records";
import { engine } from "..";

export interface MixerState {
  muted: ReadonlySet<number>;
  soloed: ReadonlySet<number>;
  volumes: ReadonlyMap<number, number>;
}
export type MixerAction =
  { type: "mute"; track: number } | { type: "solo"; track: number } | { type: "volume"; track: number; percent: number };
export type Channels = ReadonlyMap<number, readonly [number, number]>;

export const emptyMixer: MixerState = { muted: new Set(), soloed: new Set(), volumes: new Map() };

export const clampPercent = (percent: number) => Math.min(110, Math.max(0, Math.round(percent)));

export function mixerFromVolumes(trackVolumes: readonly TrackVolume[]): MixerState {
  return { muted: new Set(), soloed: new Set(), volumes: new Map(trackVolumes.filter(([, v]) => v !== 100)) };
}

function toggled(set: ReadonlySet<number>, track: number): Set<number> {
  const next = new Set(set);
  if (!next.delete(track)) next.add(track);
  return next;
}

export function mixerReducer(state: MixerState, action: MixerAction): MixerState {
  if (action.type === "mute") return { ...state, muted: toggled(state.muted, action.track) };
  if (action.type === "solo") return { ...state, soloed: toggled(state.soloed, action.track) };
  const volumes = new Map(state.volumes);
  const percent = clampPercent(action.percent);
  if (percent === 100) volumes.delete(action.track);
  else volumes.set(action.track, percent);
  return { ...state, volumes };
}

export function trackVolume(state: MixerState, track: number): number {
  return state.volumes.get(track) ?? 100;
}

export function trackVolumesOf(state: MixerState): TrackVolume[] {
  return [...state.volumes].filter(([, v]) => v !== 100).sort((a, b) => a[0] - b[0]);
}

export function silencedBySolo(state: MixerState, track: number): boolean {
  return state.soloed.size > 0 && !state.soloed.has(track);
}

export function audibleChannels(channels: Channels, state: MixerState): number[] {
  const heard = new Set<number>();
  for (const [track, pair] of channels) {
    const on = state.soloed.size > 0 ? state.soloed.has(track) : !state.muted.has(track);
    if (on) for (const c of pair) heard.add(c);
  }
  return [...heard].sort((a, b) => a - b);
}

// 0.4 dB per percent: 100 is unity, 50 a tenth.
export function volumeGain(percent: number): number {
  return percent <= 0 ? 0 : 10 ** (((percent - 100) * 0.4) / 20);
}

export function channelGainCommands(channels: Channels, track: number, state: MixerState): Promise<unknown>[] {
  const gain = volumeGain(trackVolume(state, track));
  return [...new Set(channels.get(track) ?? [])].map((c) => engine.setChannelGain(c, gain));
}

export interface MixSettings {
  speedScale: number;
  click: boolean;
  clickVolume: number;
  mix: MixerState;
}

export function engineSettingsCommands(channels: Channels, settings: MixSettings): Promise<unknown>[] {
  return [
    engine.setSpeed(settings.speedScale),
    engine.setClick(settings.click),
    engine.setClickGain(volumeGain(settings.clickVolume)),
    engine.setAudibleChannels(audibleChannels(channels, settings.mix)),
    ...[...channels.keys()].flatMap((track) => channelGainCommands(channels, track, settings.mix)),
  ];
}
