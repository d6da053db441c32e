// Saving the timeline as a progression (or over the one it holds), renaming a saved progression
// and confirming its deletion.
import { useState, type KeyboardEvent } from "react";
import type { Progression } from "../../bridge/records";
import { Button } from "../../kit/button";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../kit/dialog";
import { Input } from "../../kit/input";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { cleanProgressionName, progressionNameLength } from "./model";
import { deleteProgression, renameProgression, saveTimeline, updateSaved } from "./saved";
import type { TimelineKind } from "./store";

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function NameDialog({
  title,
  description,
  initial,
  action,
  usage,
  onSubmit,
  onClose,
}: {
  title: string;
  description?: string;
  initial: string;
  action: (name: string) => string;
  usage: string;
  onSubmit: (name: string) => Promise<unknown>;
  onClose: () => void;
}) {
  const [name, setName] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const can = cleanProgressionName(name) !== "" && !busy;
  const submit = () => {
    if (!can) return;
    setBusy(true);
    setFailure(null);
    onSubmit(name).then(
      () => onClose(),
      (error: unknown) => {
        setBusy(false);
        setFailure(failureText(error));
      },
    );
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (!can) return;
    recordControlUse(usage, "shortcut", { option: "yes" });
    submit();
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="wide:max-w-[420px]">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          {description ? <DialogDescription>{description}</DialogDescription> : null}
        </DialogHeader>
        <label className="flex flex-col gap-1 text-callout">
          Name
          <Input
            autoFocus
            maxChars={progressionNameLength}
            placeholder="Progression name"
            onFocus={(event) => event.currentTarget.select()}
            value={name}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={onKey}
          />
        </label>
        {failure !== null ? (
          <p role="alert" className="m-0 text-callout text-bad">
            Not saved: {failure}
          </p>
        ) : null}
        <DialogFooter>
          <Button variant="outline" onClick={onClose} {...usageAttrs(usage, "no")}>
            Cancel
          </Button>
          <Button disabled={!can} onClick={submit} {...usageAttrs(usage, "yes")}>
            {action(name)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** "Update" writes over the held progression when the name is its name; else a new one. */
export function SaveProgressionDialog({
  kind,
  held,
  onClose,
}: {
  kind: TimelineKind;
  held: Progression | undefined;
  onClose: () => void;
}) {
  const updates = (name: string) => held !== undefined && cleanProgressionName(name) === held.name;
  return (
    <NameDialog
      title="Save Progression"
      description="The timeline's chords and bars, under My Progressions."
      initial={held?.name ?? ""}
      usage="timeline.save.confirm"
      action={(name) => (updates(name) ? "Update" : "Save as new")}
      onSubmit={(name) => (updates(name) && held ? updateSaved(kind, held.id, name) : saveTimeline(kind, name))}
      onClose={onClose}
    />
  );
}

export function RenameProgressionDialog({ progression, onClose }: { progression: Progression; onClose: () => void }) {
  return (
    <NameDialog
      title="Rename Progression"
      initial={progression.name}
      usage="progressions.rename.confirm"
      action={() => "Rename"}
      onSubmit={(name) => renameProgression(progression.id, name)}
      onClose={onClose}
    />
  );
}

/** `onDeleted` runs once the library has removed it (the progressions view then picks another). */
export function DeleteProgressionDialog({
  progression,
  onClose,
  onDeleted,
}: {
  progression: Progression;
  onClose: () => void;
  onDeleted?: (progression: Progression) => void;
}) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const remove = () => {
    setBusy(true);
    setFailure(null);
    deleteProgression(progression.id).then(
      () => {
        onDeleted?.(progression);
        onClose();
      },
      (error: unknown) => {
        setBusy(false);
        setFailure(failureText(error));
      },
    );
  };
  return (
    <AlertDialog open onOpenChange={(open) => !open && onClose()}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>Delete Progression?</AlertDialogTitle>
          <AlertDialogDescription>Permanently deletes “{progression.name}”. This can’t be undone.</AlertDialogDescription>
        </AlertDialogHeader>
        {failure !== null ? (
          <p role="alert" className="m-0 text-callout text-bad">
            Not deleted: {failure}
          </p>
        ) : null}
        <AlertDialogFooter>
          <AlertDialogCancel {...usageAttrs("progressions.delete.confirm", "no")}>Cancel</AlertDialogCancel>
          <Button variant="destructive" disabled={busy} onClick={remove} {...usageAttrs("progressions.delete.confirm", "yes")}>
            Delete
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
