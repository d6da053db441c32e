// The number rules that the number field, the stepper and the editable number share.

export interface Range {
  min: number;
  max: number;
  step: number;
}

export function decimalsOf(n: number): number {
  if (!Number.isFinite(n)) return 0;
  const text = String(n);
  const exp = /e-(\d+)$/.exec(text);
  if (exp) return Number(exp[1]) + (text.split("e")[0]!.split(".")[1]?.length ?? 0);
  return text.split(".")[1]?.length ?? 0;
}

// Grid points are written back with the grid's own decimals, so 0.1 + 0.2 shows as 0.3.
function onGrid(value: number, range: Range): number {
  const decimals = Math.min(20, Math.max(decimalsOf(range.step), decimalsOf(range.min)));
  return Number(value.toFixed(decimals));
}

export function snapToStep(value: number, range: Range): number {
  const { min, max, step } = range;
  const top = min + Math.floor((max - min) / step + 1e-9) * step;
  const n = Math.floor((value - min) / step + 0.5);
  const snapped = min + n * step;
  return onGrid(Math.min(Math.max(snapped, min), top), range);
}

export function plainRead(text: string): number {
  return Number(text);
}

export function parseNumber(text: string, current: number, range: Range, read: (text: string) => number = plainRead): number {
  const trimmed = text.trim();
  if (trimmed === "") return current;
  const parsed = read(trimmed);
  if (!Number.isFinite(parsed)) return current;
  return snapToStep(parsed, range);
}

export interface Drag {
  value: number;
  used: number;
}

export function dragStep(drag: Drag, distance: number, range: Range, pxPerStep: number): Drag {
  const steps = Math.trunc((distance - drag.used) / pxPerStep);
  if (steps === 0) return drag;
  return { value: snapToStep(drag.value + steps * range.step, range), used: drag.used + steps * pxPerStep };
}

export function minutesSeconds(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

export function readMinutesSeconds(text: string): number {
  const trimmed = text.trim();
  const match = /^(\d+):([0-5]\d)$/.exec(trimmed);
  if (match) return Number(match[1]) * 60 + Number(match[2]);
  return plainRead(trimmed);
}

export function plainFormat(value: number): string {
  return String(value);
}
