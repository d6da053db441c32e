// The chords of a chord-change exercise: rows to replace, remove and move (grip drag or Alt with the
// arrows), and the add button while there is room. The owner applies the actions it reports.
import { GripVerticalIcon, XIcon } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import { chordText } from "../../services/platform";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { chordEntryById } from "../../theory/chordCatalogue";
import { ChordDiagram } from "../chordDiagram";
import { PickChordDialog } from "./PickChordDialog";

export type ChordListAction =
  | { type: "add"; id: string }
  | { type: "replace"; index: number; id: string }
  | { type: "remove"; index: number }
  | { type: "move"; from: number; to: number };

export const chordListLimit = 6;

/** The drag distance before a grip press becomes a move. */
const dragStart = 4;

export interface ChordListProps {
  chords: readonly string[];
  onAction: (action: ChordListAction) => void;
  label?: string;
}

export function ChordList({ chords, onAction, label = "Chords" }: ChordListProps) {
  const [picking, setPicking] = useState<{ replace: number | null } | null>(null);
  const rows = useRef<(HTMLLIElement | null)[]>([]);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const drag = useRef<{ from: number; y: number; moving: boolean; target: number | null } | null>(null);
  const [dragged, setDragged] = useState<{ from: number; target: number | null } | null>(null);
  const n = chords.length;
  // The moved row is drawn anew; the focus follows it there before the dialog's focus keeper
  // sees it gone.
  const refocus = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (refocus.current === null) return;
    buttons.current[refocus.current]?.focus();
    refocus.current = null;
  }, [chords]);
  const moveKeys = `${chordText("Option+↑")} or ${chordText("Option+↓")}`;

  const endDrag = (apply: boolean) => {
    const d = drag.current;
    drag.current = null;
    setDragged(null);
    if (apply && d?.moving && d.target !== null && d.target !== d.from) {
      recordControlUse("exercise-form.chord.move", "button");
      onAction({ type: "move", from: d.from, to: d.target });
    }
  };

  return (
    <div className="flex flex-col gap-1">
      <span id="chord-list-label" className="text-callout font-semibold text-text-2">
        {label}
      </span>
      <ol aria-labelledby="chord-list-label" className="m-0 flex list-none flex-col gap-1 p-0">
        {chords.map((id, index) => {
          const entry = chordEntryById(id);
          const name = entry?.name ?? "Unknown chord";
          const isTarget = dragged?.target === index && dragged.from !== index;
          return (
            <li
              key={`${id}-${index}`}
              ref={(el) => {
                rows.current[index] = el;
              }}
              className={classNames(
                "flex items-center gap-2 rounded-lg border",
                isTarget ? "border-brand" : "border-transparent",
                dragged?.from === index && "opacity-50",
              )}
            >
              <span
                title="Drag to move"
                aria-hidden
                className="flex cursor-grab touch-none items-center self-stretch px-0.5 text-text-3"
                onPointerDown={(event) => {
                  if (event.button !== 0) return;
                  event.currentTarget.setPointerCapture?.(event.pointerId);
                  drag.current = { from: index, y: event.clientY, moving: false, target: null };
                }}
                onPointerMove={(event) => {
                  const d = drag.current;
                  if (!d) return;
                  if (!d.moving && Math.abs(event.clientY - d.y) < dragStart) return;
                  d.moving = true;
                  const over = rows.current.findIndex((row) => {
                    const box = row?.getBoundingClientRect();
                    return box ? event.clientY >= box.top && event.clientY < box.bottom : false;
                  });
                  if (over >= 0) d.target = over;
                  setDragged({ from: d.from, target: d.target });
                }}
                onPointerUp={() => endDrag(true)}
                onPointerCancel={() => endDrag(false)}
              >
                <GripVerticalIcon className="size-4" />
              </span>
              <button
                ref={(el) => {
                  buttons.current[index] = el;
                }}
                type="button"
                className="flex min-w-0 flex-1 items-center gap-3 rounded-md px-2 py-1 text-left outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]"
                aria-label={`${name}, chord ${index + 1} of ${n}`}
                title={`Click to replace, ${moveKeys} to move`}
                {...usageAttrs("exercise-form.chord.replace")}
                onClick={() => setPicking({ replace: index })}
                onKeyDown={(event) => {
                  if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
                  event.preventDefault();
                  const to = index + (event.key === "ArrowUp" ? -1 : 1);
                  if (to < 0 || to >= n) return;
                  if (!event.repeat) recordControlUse("exercise-form.chord.move", "shortcut");
                  refocus.current = to;
                  onAction({ type: "move", from: index, to });
                }}
              >
                <ChordDiagram entry={entry ?? null} shape={entry ? undefined : null} name={entry?.name} size="small" />
                <span className="flex min-w-0 flex-col">
                  <span className="truncate text-body font-semibold">{name}</span>
                  {entry?.other ? <span className="truncate text-callout text-text-3">{entry.other}</span> : null}
                </span>
              </button>
              <Button
                type="button"
                variant="ghost"
                size="icon-sm"
                title="Remove"
                aria-label={`Remove ${entry ? name : "unknown chord"}`}
                {...usageAttrs("exercise-form.chord.remove")}
                onClick={() => onAction({ type: "remove", index })}
              >
                <XIcon />
              </Button>
            </li>
          );
        })}
      </ol>
      {n < chordListLimit ? (
        <Button
          type="button"
          variant="outline"
          className="self-start"
          {...usageAttrs("exercise-form.chord.add")}
          onClick={() => setPicking({ replace: null })}
        >
          {n === 0 ? "Add Chord" : "Add Another Chord"}
        </Button>
      ) : null}
      {picking ? (
        <PickChordDialog
          replacing={picking.replace === null ? null : (chords[picking.replace] ?? null)}
          onClose={() => setPicking(null)}
          onPick={(id) => {
            onAction(picking.replace === null ? { type: "add", id } : { type: "replace", index: picking.replace, id });
            setPicking(null);
          }}
        />
      ) : null}
    </div>
  );
}
