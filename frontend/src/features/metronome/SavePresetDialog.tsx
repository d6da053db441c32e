// Naming the current settings as a preset: the active preset's own name updates it, any other
// saves a new one.
import { useState, type KeyboardEvent } from "react";
import type { Preset } from "../../bridge/records";
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Input } from "../../kit/input";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { presetNameLength, saveKind } from "./model";

const confirm = "metronome.preset.save.confirm";

export function SavePresetDialog({
  active,
  onSave,
  onClose,
}: {
  active: Preset | null;
  onSave: (name: string) => Promise<unknown>;
  onClose: () => void;
}) {
  const [name, setName] = useState(active?.name ?? "");
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const kind = saveKind(name, active);
  const canSave = kind !== null && !saving;

  const save = () => {
    if (!canSave) return;
    setSaving(true);
    setFailure(null);
    onSave(name).then(
      () => onClose(),
      (error: unknown) => {
        setSaving(false);
        setFailure(error instanceof Error ? error.message : String(error));
      },
    );
  };
  const onEnter = (event: KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (!canSave) return;
    recordControlUse(confirm, "shortcut", { option: "yes" });
    save();
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="wide:max-w-[420px]">
        <DialogHeader>
          <DialogTitle>Save preset</DialogTitle>
          <DialogDescription>Tempo, beats, sound, accents, subdivision, ramp and count-in.</DialogDescription>
        </DialogHeader>
        <label className="flex flex-col gap-1 text-callout">
          Name
          <Input
            autoFocus
            maxChars={presetNameLength}
            placeholder="Preset name"
            onFocus={(event) => event.currentTarget.select()}
            value={name}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={onEnter}
          />
        </label>
        {failure !== null ? (
          <p role="alert" className="m-0 text-callout text-bad">
            Not saved: {failure}
          </p>
        ) : null}
        <DialogFooter>
          <Button variant="outline" onClick={onClose} {...usageAttrs(confirm, "no")}>
            Cancel
          </Button>
          <Button disabled={!canSave} onClick={save} {...usageAttrs(confirm, "yes")}>
            {kind === "update" ? "Update" : "Save as new"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
