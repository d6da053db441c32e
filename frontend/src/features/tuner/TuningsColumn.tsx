import { PanelRightCloseIcon, PanelRightOpenIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { caption } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { SearchField } from "../../kit/search-field";
import { LabelledTooltip } from "../../kit/tooltip";
import { createColumnStore } from "../../services/settings";
import { usageAttrs } from "../../services/usage";
import { stringNames, type Tuning } from "../../theory/tunings";
import { flatTunings, searchTunings, tunerGroups, useUserTunings } from "../tunings";

export const tuningsColumn = createColumnStore("quavelin.tuningsColumn");

function TuningRow({ tuning }: { tuning: Tuning }) {
  return (
    <li className="flex items-baseline justify-between gap-3 rounded-md px-2 py-1.5 text-body">
      <span className="truncate text-text">{tuning.name}</span>
      <span className="shrink-0 text-callout text-text-3 tabular-nums">{stringNames(tuning).join(" ")}</span>
    </li>
  );
}

const listClass = "m-0 flex list-none flex-col p-0";

export const tuningsColumnWidths = { width: 310, rail: 44 };

/** `focusRequest` changes whenever the screen's search shortcut asks for the search field; `folded`
 * shows the rail for want of room, whose button calls `onUnfold`. */
export function TuningsColumn({
  focusRequest,
  folded = false,
  onUnfold,
}: {
  focusRequest: number;
  folded?: boolean;
  onUnfold?: () => void;
}) {
  const railed = tuningsColumn.use() || folded;
  const [query, setQuery] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const own = useUserTunings();
  const groups = useMemo(() => tunerGroups(own), [own]);
  const found = useMemo(() => (query.trim() === "" ? null : searchTunings(query, flatTunings(groups))), [query, groups]);

  useEffect(() => {
    if (focusRequest === 0) return;
    input.current?.focus();
    input.current?.select();
  }, [focusRequest]);

  if (railed) {
    return (
      <aside aria-label="Tunings" className="flex w-11 shrink-0 flex-col items-center gap-3 border-l border-border-soft py-3">
        <LabelledTooltip label="Expand Tunings" side="left">
          <button
            type="button"
            aria-label="Expand Tunings"
            {...usageAttrs("column.right", "expand")}
            className="flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
            onClick={() => (onUnfold ? onUnfold() : tuningsColumn.set(false))}
          >
            <PanelRightOpenIcon className="size-4" />
          </button>
        </LabelledTooltip>
        <span className={classNames(caption, "[writing-mode:vertical-rl]")}>Tunings</span>
      </aside>
    );
  }

  return (
    <aside aria-label="Tunings" className="flex w-[310px] shrink-0 flex-col border-l border-border-soft">
      <header className="flex h-12 shrink-0 items-center justify-between gap-2 pr-2 pl-4">
        <h2 className="m-0 text-heading font-semibold">Tunings</h2>
        <LabelledTooltip label="Collapse Tunings" side="left">
          <button
            type="button"
            aria-label="Collapse Tunings"
            {...usageAttrs("column.right", "collapse")}
            className="flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
            onClick={() => tuningsColumn.set(true)}
          >
            <PanelRightCloseIcon className="size-4" />
          </button>
        </LabelledTooltip>
      </header>
      <div className="shrink-0 px-3 pb-2">
        <SearchField value={query} onChange={setQuery} label="Search tunings" usage="tuner.search" inputRef={input} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-4">
        {found === null ? (
          groups.map((group) => (
            <section key={group.caption} aria-label={group.caption} className="pt-3">
              <h3 className={classNames("m-0 px-2 pb-1", caption)}>{group.caption}</h3>
              <ul className={listClass}>
                {group.tunings.map((tuning) => (
                  <TuningRow key={tuning.id} tuning={tuning} />
                ))}
              </ul>
            </section>
          ))
        ) : found.length === 0 ? (
          <p className="m-0 px-2 pt-6 text-center text-callout text-text-3">No tunings match “{query.trim()}”.</p>
        ) : (
          <ul aria-label="Tunings found" className={classNames(listClass, "pt-2")}>
            {found.map((tuning) => (
              <TuningRow key={tuning.id} tuning={tuning} />
            ))}
          </ul>
        )}
      </div>
    </aside>
  );
}
