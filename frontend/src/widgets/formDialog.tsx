// What the exercise and routine forms share: the dialog that shows the current request and opens
// a new form from its menu item, and the footer with the save failure, Cancel and Save or Create.
import { useEffect, useState, type ReactNode } from "react";
import { listen } from "../bridge/bridge";
import { Button } from "../kit/button";
import { Dialog, DialogContent, DialogFooter } from "../kit/dialog";
import { logError } from "../services/log";
import { usageAttrs } from "../services/usage";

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
