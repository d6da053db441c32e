import {
  ChartColumnIcon,
  DumbbellIcon,
  FileMusicIcon,
  Grid3x3Icon,
  ListChecksIcon,
  PackageOpenIcon,
  SunIcon,
  type LucideProps,
} from "lucide-react";
import type { ComponentType, SVGProps } from "react";
import icon from "../assets/quavelin-icon.png";
import type { Destination } from "../services/navigation";
import { classNames } from "./classNames";

export const appIcon = icon;

export function BrandMark({ className }: { className?: string }) {
  return (
    <span className={classNames("inline-flex items-center gap-1", className)}>
      <img src={icon} alt="" className="h-5 w-auto" draggable={false} />
      <svg role="img" aria-label="Quavelin" viewBox="0 0 1491.5 300.3" className="h-[13px] w-auto" fill="currentColor">
        <text x="0" y="238" fontSize="300" fontWeight="700" letterSpacing="-6" fontFamily="var(--font-heading)">
          Quavelin
        </text>
      </svg>
    </span>
  );
}

type IconProps = SVGProps<SVGSVGElement> & { size?: number | string };

function OwnIcon({ children, strokeWidth, size = 24, ...props }: Omit<IconProps, "strokeWidth"> & { strokeWidth: number }) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...props}
    >
      {children}
    </svg>
  );
}

export function TuningForkIcon({ strokeWidth: _s, ...props }: IconProps) {
  return (
    <OwnIcon {...props} strokeWidth={1.75}>
      <path d="M9 3v8a3 3 0 0 0 6 0V3" />
      <path d="M12 14v7" />
    </OwnIcon>
  );
}

export function MetronomeIcon({ strokeWidth: _s, ...props }: IconProps) {
  return (
    <OwnIcon {...props} strokeWidth={1.75}>
      <path d="M9.5 3h5l4 18h-13z" />
      <path d="M12 16.5 17.5 6" />
      <path d="M7.4 16.5h9.2" />
    </OwnIcon>
  );
}

export function BeamedNotesIcon({ strokeWidth: _s, ...props }: IconProps) {
  return (
    <OwnIcon {...props} strokeWidth={2}>
      <path d="M7.2 20V9.5l14-7V13" />
      <path d="M14.2 16.5V6" />
      <circle cx="5" cy="20" r="2.2" />
      <circle cx="12" cy="16.5" r="2.2" />
      <circle cx="19" cy="13" r="2.2" />
    </OwnIcon>
  );
}

export const screenIcons: Record<Exclude<Destination, "licences">, ComponentType<LucideProps & IconProps>> = {
  today: SunIcon,
  tuner: TuningForkIcon,
  metronome: MetronomeIcon,
  tabs: FileMusicIcon,
  exercises: DumbbellIcon,
  routines: ListChecksIcon,
  chords: Grid3x3Icon,
  scales: BeamedNotesIcon,
  progress: ChartColumnIcon,
  store: PackageOpenIcon,
};
