// The transport shared by every player: its reducer, the start gate that holds back stale
// anchors after a start, and the small position functions at a fixed tempo.
import type { Anchor } from "./engineClient";

export type Status = "stopped" | "playing" | "paused" | "countingIn";
export interface Transport {
  status: Status;
  before: Status;
}
export type TransportAction =
  | { type: "playOrPause"; countIn: boolean }
  | { type: "cancelCountIn" }
  | { type: "stop" }
  | { type: "ended" }
  | { type: "seek" }
  | { type: "restart" }
  | { type: "heard"; playing: boolean };
export type Effect = "play" | "pause" | "stop" | "playWithCountIn" | null;
export type Gate = null | "awaited" | { heardAtMs: number };

export const initialTransport: Transport = Object.freeze({ status: "stopped", before: "stopped" });

export function reduceTransport(t: Transport, action: TransportAction): { transport: Transport; effect: Effect } {
  const to = (status: Status, effect: Effect = null) => ({ transport: { ...t, status }, effect });
  const same = { transport: t, effect: null };
  const s = t.status;
  switch (action.type) {
    case "playOrPause":
      if (s === "playing") return to("paused", "pause");
      if (s === "countingIn") return to(t.before, "pause");
      if (action.countIn) return { transport: { status: "countingIn", before: s }, effect: "playWithCountIn" };
      return to("playing", "play");
    case "cancelCountIn":
      return s === "countingIn" ? to(t.before, "pause") : same;
    case "stop":
    case "ended":
      return s === "stopped" ? same : to("stopped", "stop");
    case "seek":
      return s === "stopped" ? to("paused") : same;
    case "restart":
      return s === "playing" ? { transport: t, effect: "play" } : same;
    case "heard":
      if (action.playing && s === "countingIn") return to("playing");
      if (!action.playing && s === "playing") return to("paused");
      return same;
  }
}

// After a start, anchors that the engine reported before it applied the start (still paused, or
// still at the old position) must never reach the anchor clock.
export function gateAnchors<A extends Pick<Anchor, "countInBeat" | "jump" | "playing" | "heardAtMs">>(
  gate: Gate,
  anchors: readonly A[],
): { gate: Gate; taken: A[] } {
  if (gate !== "awaited") return { gate, taken: [...anchors] };
  const i = anchors.findIndex((a) => a.countInBeat > 0 || (a.jump && a.playing));
  const first = anchors[i];
  if (!first) return { gate, taken: [] };
  return { gate: { heardAtMs: first.heardAtMs }, taken: anchors.slice(i) };
}

export function gatePassed(gate: Gate, now: number): boolean {
  return gate === null || (gate !== "awaited" && gate.heardAtMs <= now);
}

export function keepsPendingPosition(action: TransportAction, transport: Transport): boolean {
  return !(action.type === "heard" && transport.status === "playing");
}

export const ppqn = 960;

export function tempoAt(tick: number, tempos: readonly (readonly [number, number])[]): number {
  let bpm = tempos[0]?.[1] ?? 120;
  for (const [t, b] of tempos) {
    if (t > tick) break;
    bpm = b;
  }
  return bpm;
}

// A score position in ms at speed 1 (the anchors' scoreMs) as a fractional tick.
export function msToTick(ms: number, tempos: readonly (readonly [number, number])[], ppq: number): number {
  let r = 0;
  let i = 0;
  let a = tempos[0]?.[1] ?? 120;
  for (const [s, bpm] of tempos.slice(1)) {
    const lasts = ((s - r) * 60000) / (a * ppq);
    if (i + lasts > ms) break;
    i += lasts;
    r = s;
    a = bpm;
  }
  return r + (Math.max(0, ms - i) * a * ppq) / 60000;
}

export function startTickOf(
  pending: number | null,
  anchorMs: number | null,
  tempos: readonly (readonly [number, number])[],
  ppq: number,
): number {
  if (pending !== null) return pending;
  if (anchorMs === null) return 0;
  return msToTick(anchorMs, tempos, ppq);
}

export interface CountIn {
  beats: number;
  beatMs: number;
  leadMs: number;
}

// The count-in's clicks fall on the beat grid: the last one on the beat the start lies in, or a
// whole beat before a start that lies on a beat.
export function countInAt(tick: number, bpm: number): CountIn {
  const n = ((tick % ppqn) + ppqn) % ppqn;
  const lead = n < 0.5 || ppqn - n < 0.5 ? ppqn : n;
  const beatMs = 60000 / bpm;
  return { beats: 4, beatMs, leadMs: (lead / ppqn) * beatMs };
}

export function msToTicksAt(ms: number, bpm: number): number {
  return Math.round((Math.max(0, ms) * bpm * ppqn) / 60000);
}

export function wrapTick(tick: number, endTick: number): number {
  return endTick > 0 ? ((tick % endTick) + endTick) % endTick : 0;
}
