// Editing a tab's title and artist as the library keeps them; the file itself stays untouched.
import { useState } from "react";
import type { Tab } from "../../bridge/records";
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Input } from "../../kit/input";
import { errorText } from "../../services/log";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { libraryApi } from "../../services/library/libraryApi";
import { libraryMutation, runMutation } from "../../bridge/query";

export function EditTabDialog({ tab, onClose }: { tab: Tab; onClose: () => void }) {
  const [title, setTitle] = useState(tab.title);
  const [artist, setArtist] = useState(tab.artist);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const canSave = title.trim() !== "" && !saving;

  const save = () => {
    if (!canSave) return;
    setSaving(true);
    setFailure(null);
    runMutation(
      libraryMutation("tabs", "edit", () => libraryApi.editTab(tab.id, title.trim(), artist.trim())),
      undefined,
    ).then(
      () => {
        setSaving(false);
        onClose();
      },
      (error: unknown) => {
        setSaving(false);
        setFailure(error instanceof Error ? error.message : errorText(error));
      },
    );
  };
  const onEnter = (event: React.KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (!canSave) return;
    recordControlUse("tabs.edit.confirm", "shortcut", { option: "yes" });
    save();
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="wide:max-w-[420px]">
        <DialogHeader>
          <DialogTitle>Edit Tab</DialogTitle>
          <DialogDescription>Title and artist in your library; the file stays as it is.</DialogDescription>
        </DialogHeader>
        <label className="flex flex-col gap-1 text-callout">
          Title
          <Input
            autoFocus
            onFocus={(e) => e.currentTarget.select()}
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            onKeyDown={onEnter}
          />
        </label>
        <label className="flex flex-col gap-1 text-callout">
          Artist
          <Input value={artist} onChange={(e) => setArtist(e.target.value)} onKeyDown={onEnter} />
        </label>
        {failure !== null ? (
          <p role="alert" className="m-0 text-callout text-bad">
            Not saved: {failure}
          </p>
        ) : null}
        <DialogFooter>
          <Button variant="outline" onClick={onClose} {...usageAttrs("tabs.edit.confirm", "no")}>
            Cancel
          </Button>
          <Button disabled={!canSave} onClick={save} {...usageAttrs("tabs.edit.confirm", "yes")}>
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
