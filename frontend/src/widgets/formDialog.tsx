// What the exercise and routine forms share: the dialog that shows the current request and opens
// a new form from its menu item, the footer with the save failure, Cancel and Save or Create, and
// the rows a form reorders.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { listen } from "../bridge/bridge";
import { Button } from "../kit/button";
import { Dialog, DialogContent, DialogFooter } from "../kit/dialog";
import { logError } from "../services/log";
import { recordControlUse, usageAttrs } from "../services/usage";

export function FormDialog<R>({
  request,
  menuEvent,
  openNew,
  close,
  children,
}: {
  request: R | null;
  menuEvent: string;
  openNew: () => void;
  close: () => void;
  children: (shown: R) => ReactNode;
}) {
  const [shown, setShown] = useState<R | null>(null);
  // keeps the last request on screen while the dialog closes
  if (request && request !== shown) setShown(request);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen(menuEvent, () => openNew())
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch((error: unknown) => logError("menu", error));
    return () => {
      gone = true;
      stop?.();
    };
  }, [menuEvent, openNew]);
  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && close()}>
      <DialogContent className="max-h-[90vh] overflow-y-auto wide:max-w-xl" showCloseButton={false}>
        {shown ? children(shown) : null}
      </DialogContent>
    </Dialog>
  );
}

export function FormFooter({
  failure,
  usage,
  editing,
  disabled,
  onCancel,
}: {
  failure: string | null;
  usage: string;
  editing: boolean;
  disabled: boolean;
  onCancel: () => void;
}) {
  return (
    <>
      {failure !== null ? (
        <p role="alert" className="m-0 text-callout text-bad">
          Not saved: {failure}
        </p>
      ) : null}
      <DialogFooter>
        <Button type="button" variant="ghost" {...usageAttrs(usage, "no")} onClick={onCancel}>
          Cancel
        </Button>
        <Button type="submit" disabled={disabled} {...usageAttrs(usage, "yes")}>
          {editing ? "Save" : "Create"}
        </Button>
      </DialogFooter>
    </>
  );
}

// Rows moved by their grip (a drag of 4 pixels or more) or with Alt and the arrow keys.
export function useReorderableRows(count: number, move: (from: number, to: number) => void, usage: string) {
  const handles = useRef<(HTMLElement | null)[]>([]);
  const drag = useRef<{ from: number; y: number; target: number | null } | null>(null);
  const [marked, setMarked] = useState<{ from: number; to: number } | null>(null);
  const end = () => {
    const d = drag.current;
    drag.current = null;
    setMarked(null);
    if (d && d.target !== null && d.target !== d.from) {
      recordControlUse(usage, "button");
      move(d.from, d.target);
    }
  };
  return {
    marked,
    grip: (index: number) => ({
      ref: (element: HTMLElement | null) => {
        handles.current[index] = element;
      },
      onPointerDown: (event: React.PointerEvent) => {
        if (event.button !== 0) return;
        (event.target as HTMLElement).setPointerCapture?.(event.pointerId);
        drag.current = { from: index, y: event.clientY, target: null };
      },
      onPointerMove: (event: React.PointerEvent) => {
        const d = drag.current;
        if (!d || Math.abs(event.clientY - d.y) < 4) return;
        const row = handles.current.findIndex((h) => {
          const box = h?.closest("li")?.getBoundingClientRect();
          return box ? event.clientY >= box.top && event.clientY < box.bottom : false;
        });
        if (row >= 0) {
          d.target = row;
          setMarked({ from: d.from, to: row });
        }
      },
      onPointerUp: end,
      onPointerCancel: end,
      onKeyDown: (event: React.KeyboardEvent) => {
        if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
        event.preventDefault();
        const to = index + (event.key === "ArrowUp" ? -1 : 1);
        if (to < 0 || to >= count) return;
        if (!event.repeat) recordControlUse(usage, "shortcut");
        move(index, to);
        requestAnimationFrame(() => handles.current[to]?.focus());
      },
    }),
  };
}
