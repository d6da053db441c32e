// The "New Tuning" / "Edit Tuning" dialog: a name and one cell per string, each raised, lowered,
// heard or typed; the instrument, string count and short string come from where the form began.
import { ChevronDownIcon, ChevronUpIcon } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Button } from "../../kit/button";
import { Checkbox } from "../../kit/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Input } from "../../kit/input";
import { classNames } from "../../kit/classNames";
import { onOff, recordControlUse, usageAttrs } from "../../services/usage";
import { pitchNameWithOctave, userTuningLimits, type Tuning } from "../../theory/tunings";
import {
  canSaveForm,
  createUserTuning,
  formFields,
  noteEntry,
  tuningNameTaken,
  updateUserTuning,
  type TuningForm,
} from "./userTunings";

export interface TuningEditing {
  form: TuningForm;
  /** The user tuning being edited; none when a new one is made. */
  itself: Tuning | null;
}

const stepClass =
  "flex h-5 w-full items-center justify-center rounded-sm text-text-3 outline-none hover:bg-hover hover:text-text disabled:opacity-40 disabled:hover:bg-transparent focus-visible:shadow-[0_0_0_2px_var(--ring)]";

function StringCell({
  number,
  pitch,
  flats,
  onPitch,
  onHear,
}: {
  number: number;
  pitch: number;
  flats: boolean;
  onPitch: (pitch: number, how: "up" | "down" | "type") => void;
  onHear: () => void;
}) {
  const [typing, setTyping] = useState(false);
  const note = pitchNameWithOctave(pitch, flats);
  const commit = (text: string) => {
    setTyping(false);
    const typed = noteEntry(text);
    if (typed === undefined) return;
    recordControlUse("tuning-editor.type", "button");
    if (typed !== pitch) onPitch(typed, "type");
  };
  return (
    <div className="flex w-14 flex-col items-stretch gap-0.5">
      <button
        type="button"
        aria-label={`Raise string ${number}`}
        disabled={pitch >= userTuningLimits.highest}
        className={stepClass}
        {...usageAttrs("tuning-editor.step", "up")}
        onClick={() => onPitch(pitch + 1, "up")}
      >
        <ChevronUpIcon className="size-4" />
      </button>
      {typing ? (
        <Input
          autoFocus
          aria-label={`String ${number}`}
          defaultValue={note}
          className="h-8 px-1 text-center tabular-nums"
          onFocus={(event) => event.currentTarget.select()}
          onBlur={(event) => commit(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              commit(event.currentTarget.value);
            } else if (event.key === "Escape") {
              event.preventDefault();
              event.stopPropagation();
              setTyping(false);
            }
          }}
        />
      ) : (
        <button
          type="button"
          aria-label={`String ${number}: ${note}`}
          className="flex h-8 items-center justify-center rounded-md border border-border-soft bg-surface text-body font-semibold tabular-nums outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]"
          {...usageAttrs("tuning-editor.hear")}
          onClick={onHear}
          onDoubleClick={() => setTyping(true)}
        >
          {note}
        </button>
      )}
      <button
        type="button"
        aria-label={`Lower string ${number}`}
        disabled={pitch <= userTuningLimits.lowest}
        className={stepClass}
        {...usageAttrs("tuning-editor.step", "down")}
        onClick={() => onPitch(pitch - 1, "down")}
      >
        <ChevronDownIcon className="size-4" />
      </button>
    </div>
  );
}

export function TuningEditor({
  editing,
  own,
  hear,
  onClose,
  onCreated,
}: {
  editing: TuningEditing | null;
  own: readonly Tuning[];
  hear?: (pitch: number, string: number) => void;
  onClose: () => void;
  onCreated?: (tuning: Tuning) => void;
}) {
  return (
    <Dialog
      open={editing !== null}
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
    >
      {editing && (
        <EditorBody
          key={editing.itself?.id ?? "new"}
          editing={editing}
          own={own}
          hear={hear}
          onClose={onClose}
          onCreated={onCreated}
        />
      )}
    </Dialog>
  );
}

function EditorBody({
  editing,
  own,
  hear,
  onClose,
  onCreated,
}: {
  editing: TuningEditing;
  own: readonly Tuning[];
  hear?: (pitch: number, string: number) => void;
  onClose: () => void;
  onCreated?: (tuning: Tuning) => void;
}) {
  const [form, setForm] = useState<TuningForm>(editing.form);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const editingId = editing.itself?.id ?? null;
  const taken = tuningNameTaken(form, own, editingId);
  const canSave = canSaveForm(form, own, editingId) && !saving;

  useEffect(() => {
    nameField.current?.focus();
    nameField.current?.select();
  }, []);

  const save = (event?: FormEvent) => {
    event?.preventDefault();
    if (!canSave) return;
    setSaving(true);
    setFailure(null);
    const fields = formFields(form);
    const done = editing.itself
      ? updateUserTuning({ id: editing.itself.id, fields }).then(onClose)
      : createUserTuning(fields).then((tuning) => (onCreated ? onCreated(tuning) : onClose()));
    done
      .catch((error: unknown) => setFailure(error instanceof Error ? error.message : String(error)))
      .finally(() => setSaving(false));
  };

  const count = form.strings.length;
  const setPitch = (index: number, pitch: number) =>
    setForm((f) => ({ ...f, strings: f.strings.map((p, i) => (i === index ? pitch : p)) }));

  return (
    <DialogContent showCloseButton={false} className="wide:max-w-[480px]">
      <form onSubmit={save} className="flex flex-col gap-4">
        <DialogHeader>
          <DialogTitle>{editing.itself ? "Edit Tuning" : "New Tuning"}</DialogTitle>
          <DialogDescription className="sr-only">Name the tuning and set its strings.</DialogDescription>
        </DialogHeader>
        <label className="flex flex-col gap-1.5 text-callout">
          <span className="font-medium">Name</span>
          <Input
            ref={nameField}
            value={form.name}
            maxChars={userTuningLimits.nameLength}
            aria-invalid={taken ? true : undefined}
            onChange={(event) => setForm((f) => ({ ...f, name: event.target.value }))}
          />
          {taken && <span className="text-bad-text">A tuning named “{taken.name}” already exists.</span>}
        </label>
        <fieldset className="m-0 flex flex-col gap-1.5 border-0 p-0 text-callout">
          <legend className="mb-1.5 p-0 font-medium">Strings</legend>
          <div className="grid grid-cols-6 justify-items-center gap-x-2 gap-y-3">
            {form.strings.map((pitch, index) => (
              <StringCell
                key={index}
                number={count - index}
                pitch={pitch}
                flats={form.flats}
                onPitch={(p) => setPitch(index, p)}
                onHear={() => hear?.(pitch, count - index)}
              />
            ))}
          </div>
        </fieldset>
        <label className="flex items-center gap-2 text-callout">
          <Checkbox
            checked={form.flats}
            {...usageAttrs("tuning-editor.flats", onOff(!form.flats))}
            onCheckedChange={(checked) => setForm((f) => ({ ...f, flats: checked === true }))}
          />
          Write with flats
        </label>
        {failure !== null && <p className={classNames("m-0 text-callout text-bad-text")}>Not saved: {failure}</p>}
        <DialogFooter>
          <Button type="button" variant="outline" {...usageAttrs("tuning-editor.cancel")} onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={!canSave} {...usageAttrs("tuning-editor.confirm")}>
            {editing.itself ? "Save" : "Create"}
          </Button>
        </DialogFooter>
      </form>
    </DialogContent>
  );
}
