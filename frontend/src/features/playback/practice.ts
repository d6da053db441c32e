// Turns stretches of heard playing into practice-log entries and "played" usage events.
import { invoke } from "../../bridge/bridge";
import type { Played } from "../../bridge/records";
import { runMutation } from "../../bridge/query";
import { libraryApi } from "../../services/library/libraryApi";
import { logError } from "../../services/log";

export interface Stretch {
  from: number;
  startedAt: number;
}

export interface Counted {
  startedAt: number;
  seconds: number;
}

export const shortestStretchMs = 3000;

export function stretchStep(
  stretch: Stretch | null,
  playing: boolean,
  ms: number,
  wallNow: number,
): { stretch: Stretch | null; counted: Counted | null } {
  if (playing) return { stretch: stretch ?? { from: ms, startedAt: wallNow }, counted: null };
  if (!stretch) return { stretch: null, counted: null };
  const d = Math.max(0, ms - stretch.from);
  if (d < shortestStretchMs) return { stretch: null, counted: null };
  return { stretch: null, counted: { startedAt: stretch.startedAt, seconds: Math.floor(d / 1000 + 0.5) } };
}

export function samePlayed(a: Played, b: Played): boolean {
  if (a.kind !== b.kind) return false;
  if ("id" in a) return "id" in b && a.id === b.id;
  return "name" in b && a.name === b.name;
}

export type About = Record<string, unknown>;

// The "played" event's properties from a player's description of the stretch.
export function playedProps(about: About, seconds: number): Record<string, unknown> {
  const props: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(about)) {
    if (key === "countIn") props.count_in = value;
    else if (key === "bpm") props.bpm = typeof value === "number" ? Math.round(value) : value;
    else if (key === "pack" && value && typeof value === "object") {
      const pack = value as { id?: unknown; version?: unknown; place?: unknown };
      props.pack = pack.id;
      props.pack_version = pack.version;
      props.pack_place = pack.place;
    } else if (key === "song" && value && typeof value === "object") Object.assign(props, value);
    else if (key === "soundPack") props.sound_pack = value;
    else props[key] = value;
  }
  props.seconds = seconds;
  return props;
}

export interface PracticeTracker {
  heard(played: Played | null, ms: number, about?: () => About): void;
  logged(): Promise<void>;
}

export function createPracticeTracker(): PracticeTracker {
  let item: { played: Played; stretch: Stretch; about: About | null } | null = null;
  let last: Promise<void> = Promise.resolve();
  return {
    heard(played, ms, about) {
      if (item && (!played || !samePlayed(item.played, played))) {
        const { counted } = stretchStep(item.stretch, false, ms, Date.now());
        if (counted) {
          const ended = item;
          last = runMutation(
            {
              mutationKey: ["library", "practiceLog", "add"],
              mutationFn: () => libraryApi.logPractice(ended.played, counted.startedAt, counted.seconds),
            },
            undefined,
          ).then(
            () => undefined,
            (error: unknown) => logError("practice time", error),
          );
          if (ended.about) {
            const props = playedProps(ended.about, counted.seconds);
            void invoke("usage_event", { name: "played", props, screen: null }).catch(() => undefined);
          }
        }
        item = null;
      }
      if (played && !item) {
        item = { played, stretch: { from: ms, startedAt: Date.now() }, about: about ? about() : null };
      }
    },
    logged: () => last,
  };
}
