import { classNames } from "../../kit/classNames";
import { ringColour, ringPercent, ringTooltip } from "./format";

// The arc of an exercise's best Good tempo against its target.
export function ProgressRing({
  fraction,
  size = 40,
  label,
  className,
}: {
  fraction: number | null;
  size?: number;
  label?: string;
  className?: string;
}) {
  const stroke = Math.max(3, size / 10);
  const radius = (size - stroke) / 2;
  const circumference = 2 * Math.PI * radius;
  const colour = ringColour(fraction) ?? "var(--text-3)";
  return (
    <span
      className={classNames("relative inline-flex shrink-0 items-center justify-center", className)}
      title={ringTooltip(fraction)}
    >
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true" className="-rotate-90">
        <circle cx={size / 2} cy={size / 2} r={radius} fill="none" stroke="var(--border-strong)" strokeWidth={stroke} />
        <circle
          cx={size / 2}
          cy={size / 2}
          r={radius}
          fill="none"
          stroke={colour}
          strokeWidth={stroke}
          strokeLinecap="round"
          strokeDasharray={`${(fraction ?? 0) * circumference} ${circumference}`}
        />
      </svg>
      {label !== undefined && (
        <span className="absolute text-caption font-semibold tabular-nums">{label || ringPercent(fraction)}</span>
      )}
    </span>
  );
}
