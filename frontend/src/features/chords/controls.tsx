// The controls the three views share: the view switch, the tuning and capo menus, a segmented
// switch, and the column's rail.
import { PanelRightCloseIcon, PanelRightOpenIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import { caption } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { useSideColumns } from "../../kit/small-window";
import { LabelledTooltip } from "../../kit/tooltip";
import { usageAttrs } from "../../services/usage";
import { auditionString, referenceTuning, setReferenceTuning } from "../playback";
import { TuningMenu } from "../tunings";
import { CapoMenu } from "../../widgets/CapoMenu";
import { chordsColumn, patchChordsScreen, type ChordsView } from "./screenState";

export const segmentClass =
  "h-7 min-w-7 rounded-md px-2 text-callout outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)] aria-pressed:bg-pressed aria-pressed:font-semibold aria-pressed:text-text disabled:pointer-events-none disabled:opacity-40";

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  disabled?: boolean;
}

export function Segmented<T extends string>({
  label,
  value,
  options,
  usage,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly SegmentOption<T>[];
  usage: string;
  onChange: (value: T) => void;
}) {
  return (
    <div role="group" aria-label={label} className="flex w-fit items-center gap-0.5 rounded-lg bg-surface p-0.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          disabled={o.disabled}
          className={segmentClass}
          {...usageAttrs(usage, o.value)}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

const views: SegmentOption<ChordsView>[] = [
  { value: "chords", label: "Chords" },
  { value: "progressions", label: "Progressions" },
  { value: "identify", label: "Identify" },
];

export function ViewSwitch({ view }: { view: ChordsView }) {
  return (
    <Segmented label="View" value={view} options={views} usage="chords.view" onChange={(v) => patchChordsScreen({ view: v })} />
  );
}

export function TuningAndCapo() {
  const tuning = referenceTuning.use();
  return (
    <div className="flex flex-wrap items-center gap-2">
      {/* the tuning menu of the reference tools is 9 rem wide */}
      <div className="w-36">
        <TuningMenu
          tuning={tuning}
          place="screens"
          onTuning={(t) => setReferenceTuning(t.id)}
          hear={(key, string) => void auditionString(key, string)}
        />
      </div>
      <CapoMenu />
    </div>
  );
}

/** The view switch with the tuning and capo beside it, for the views without the chord picker. */
export function ViewHeader({ view, children }: { view: ChordsView; children?: ReactNode }) {
  return (
    <header className="flex flex-wrap items-center justify-between gap-3">
      <ViewSwitch view={view} />
      <div className="flex flex-wrap items-center gap-2">
        {children}
        <TuningAndCapo />
      </div>
    </header>
  );
}

const railButton =
  "flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]";

// Under this the views' centres fold the column to its rail: the chord grid beside its groups, the
// fretboard to mark and the progressions' lines keep their room.
export const centreMinWidth = 600;
const columnWidths = { width: 380, rail: 44 };

export interface ColumnFold {
  folded: boolean;
  onUnfold: () => void;
}

/** The column folded for the window's width (`measure` goes on the row that holds the centre and the column); opened by hand it stays open. */
export function useColumnFold(): [(element: HTMLElement | null) => void, ColumnFold] {
  const railed = chordsColumn.use();
  const [openedAnyway, setOpenedAnyway] = useState(false);
  const [measure, [folded = false]] = useSideColumns(centreMinWidth, [{ ...columnWidths, railed, openedAnyway }]);
  const onUnfold = () => {
    chordsColumn.set(false);
    setOpenedAnyway(true);
  };
  return [measure, { folded, onUnfold }];
}

/** A right column of 380 pixels that folds to its rail under the screen's one flag, or when the window is narrow. */
export function SideColumn({ title, fold, children }: { title: string; fold?: ColumnFold; children: ReactNode }) {
  const folded = fold?.folded ?? false;
  const railed = chordsColumn.use() || folded;
  if (railed)
    return (
      <aside aria-label={title} className="flex w-11 shrink-0 flex-col items-center gap-3 border-l border-border-soft py-3">
        <LabelledTooltip label={`Expand ${title}`} side="left">
          <button
            type="button"
            aria-label={`Expand ${title}`}
            {...usageAttrs("column.right", "expand")}
            className={railButton}
            onClick={() => (folded && fold ? fold.onUnfold() : chordsColumn.set(false))}
          >
            <PanelRightOpenIcon className="size-4" />
          </button>
        </LabelledTooltip>
        <span className={classNames(caption, "[writing-mode:vertical-rl]")}>{title}</span>
      </aside>
    );
  return (
    <aside aria-label={title} className="flex w-[380px] shrink-0 flex-col border-l border-border-soft">
      <header className="flex h-12 shrink-0 items-center justify-between gap-2 pr-2 pl-4">
        <h2 className="m-0 text-heading font-semibold">{title}</h2>
        <LabelledTooltip label={`Collapse ${title}`} side="left">
          <button
            type="button"
            aria-label={`Collapse ${title}`}
            {...usageAttrs("column.right", "collapse")}
            className={railButton}
            onClick={() => chordsColumn.set(true)}
          >
            <PanelRightCloseIcon className="size-4" />
          </button>
        </LabelledTooltip>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 pb-4">{children}</div>
    </aside>
  );
}

export function SectionTitle({ children }: { children: ReactNode }) {
  return <h3 className={classNames("m-0", caption)}>{children}</h3>;
}
