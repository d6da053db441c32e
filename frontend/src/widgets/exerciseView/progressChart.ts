// The arithmetic of the exercise screen's progress pictures: the colour of a tempo against its
// target and the axes of the progress chart.
import type { ProgressEntry } from "../../bridge/records";

export function progressHue(value: number, target: number): number {
  const share = target > 0 ? value / target : 0;
  return Math.round(120 * Math.min(1, Math.max(0, (share - 0.5) / 0.5)));
}

export const progressColour = (value: number, target: number) => `hsl(${progressHue(value, target)}, 72%, 56%)`;

export const chartSize = { width: 316, height: 144, left: 30, bottom: 18, inset: 6 } as const;
const plot = { width: chartSize.width - chartSize.left, height: chartSize.height - chartSize.bottom };

export interface Chart {
  lo: number;
  hi: number;
  dots: { x: number; y: number; entry: ProgressEntry }[];
  targetY: number;
  yTicks: { value: number; y: number }[];
  xTicks: { label: string; x: number }[];
}

const monthShort = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function progressChart(entries: readonly ProgressEntry[], target: number): Chart {
  const sorted = [...entries].sort((a, b) => a.recordedAt - b.recordedAt);
  const bpms = sorted.map((e) => e.bpm);
  let lo = Math.min(target, ...bpms);
  let hi = Math.max(target, ...bpms);
  if (hi - lo < 10) {
    const middle = (hi + lo) / 2;
    lo = middle - 5;
    hi = middle + 5;
  }
  const { inset } = chartSize;
  const y = (v: number) => inset + (1 - (v - lo) / (hi - lo)) * (plot.height - 2 * inset);
  const first = sorted[0]?.recordedAt ?? 0;
  const last = sorted.at(-1)?.recordedAt ?? 0;
  const x = (t: number) => (first === last ? plot.width / 2 : inset + ((t - first) / (last - first)) * (plot.width - 2 * inset));
  const step = [5, 10, 20, 50, 100].find((s) => Math.floor(hi / s) - Math.ceil(lo / s) + 1 <= 3) ?? 100;
  const yTicks: Chart["yTicks"] = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi; v += step) yTicks.push({ value: v, y: y(v) });
  const noons: number[] = [];
  const day = new Date(first);
  day.setHours(12, 0, 0, 0);
  if (day.getTime() < first) day.setDate(day.getDate() + 1);
  for (; day.getTime() <= last && noons.length < 1000; day.setDate(day.getDate() + 1)) noons.push(day.getTime());
  let shown = noons;
  if (noons.length > 3) {
    const k = Math.ceil(noons.length / 3);
    shown = noons.filter((_, i) => i % k === 0);
  }
  const label = (t: number) => `${new Date(t).getDate()} ${monthShort[new Date(t).getMonth()]}`;
  const xTicks =
    shown.length > 0 ? shown.map((t) => ({ label: label(t), x: x(t) })) : [{ label: label(first), x: plot.width / 2 }];
  return {
    lo,
    hi,
    dots: sorted.map((entry) => ({ x: x(entry.recordedAt), y: y(entry.bpm), entry })),
    targetY: y(target),
    yTicks,
    xTicks,
  };
}

export function entryDate(t: number): string {
  const d = new Date(t);
  return `${d.getDate()} ${monthShort[d.getMonth()]} ${d.getFullYear()}`;
}

export function mmss(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

export function timerText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s >= 3600)
    return `${Math.floor(s / 3600)}:${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
  return mmss(s);
}

export function timeLeftText(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export const plotArea = plot;
