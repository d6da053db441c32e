// The two tuning controls every place shares: a compact menu of the common tunings with an
// "All Tunings…" entry, and the "Pick a Tuning" dialog that lists and searches every tuning
// offered at the place and manages the user's own.
import { CheckIcon, ChevronDownIcon } from "lucide-react";
import { useMemo, useState } from "react";
import { ignoreFailure } from "../../bridge/query";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/dialog";
import { Button } from "../../kit/button";
import { caption } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuGroup,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../../kit/menu";
import { SearchField } from "../../kit/search-field";
import { noUsage, usageAttrs } from "../../services/usage";
import {
  isUserTuningId,
  stringNames,
  stringNamesWithOctave,
  tuningUsageId,
  userTuningLimits,
  type Tuning,
} from "../../theory/tunings";
import { TuningEditor, type TuningEditing } from "./TuningEditor";
import { flatTunings, menuGroups, pickerGroups, placeUsage, searchTunings, type TuningPlace } from "./tuningGroups";
import { deleteUserTuning, duplicateForm, editForm, newForm, useUserTunings, useUserTuningsError } from "./userTunings";

/** Hears one string: its pitch and its string number (1 = the highest). */
export type HearString = (pitch: number, string: number) => void;

const sameStrings = (a: Tuning, b: Tuning) =>
  a.strings.length === b.strings.length && a.strings.every((s, i) => s === b.strings[i]);

// An entry's note names are left out where they would repeat its name ("DADGAD").
function MenuEntry({ tuning, usage, onChoose }: { tuning: Tuning; usage: string; onChoose: () => void }) {
  const notes = stringNames(tuning).join(" ");
  return (
    <DropdownMenuItem {...usageAttrs(usage, tuningUsageId(tuning))} onClick={onChoose} className="justify-between gap-4">
      <span className="truncate">{tuning.name}</span>
      {notes !== tuning.name && <span className="shrink-0 text-callout text-text-3 tabular-nums">{notes}</span>}
    </DropdownMenuItem>
  );
}

export function TuningMenu({
  tuning,
  onTuning,
  place,
  hear,
}: {
  tuning: Tuning;
  onTuning: (tuning: Tuning) => void;
  place: TuningPlace;
  hear?: HearString;
}) {
  const [picking, setPicking] = useState(false);
  const { inUse, groups } = useMemo(() => menuGroups(tuning, place), [tuning, place]);
  const usage = placeUsage(place);
  const choose = (next: Tuning) => {
    if (next.id !== tuning.id || !sameStrings(next, tuning)) onTuning(next);
  };
  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger
          render={<Button variant="outline" aria-label="Tuning" className="w-full min-w-[9rem] justify-between" {...noUsage} />}
        >
          <span className="truncate">{tuning.name}</span>
          <ChevronDownIcon className="size-4 shrink-0 text-text-3" />
        </DropdownMenuTrigger>
        <DropdownMenuContent className="min-w-64">
          {inUse && (
            <>
              <MenuEntry tuning={inUse} usage={usage.tuning} onChoose={() => {}} />
              <DropdownMenuSeparator />
            </>
          )}
          {groups.map((group) => (
            <DropdownMenuGroup key={group.caption}>
              {group.caption && <DropdownMenuLabel>{group.caption}</DropdownMenuLabel>}
              {group.tunings.map((t) => (
                <MenuEntry key={t.id} tuning={t} usage={usage.tuning} onChoose={() => choose(t)} />
              ))}
            </DropdownMenuGroup>
          ))}
          <DropdownMenuSeparator />
          <DropdownMenuItem {...usageAttrs(usage.allTunings)} onClick={() => setPicking(true)}>
            All Tunings…
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <TuningPicker
        open={picking}
        place={place}
        inUse={tuning}
        hear={hear}
        onPick={(picked) => {
          setPicking(false);
          choose(picked);
        }}
        onClose={() => setPicking(false)}
      />
    </>
  );
}

function PickerRow({
  tuning,
  current,
  full,
  onPick,
  onEdit,
  onDuplicate,
  onDelete,
}: {
  tuning: Tuning;
  current: boolean;
  full: boolean;
  onPick: () => void;
  onEdit: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}) {
  const own = isUserTuningId(tuning.id);
  return (
    <li>
      <ContextMenu>
        <ContextMenuTrigger
          render={
            <button
              type="button"
              aria-current={current ? "true" : undefined}
              {...noUsage}
              onClick={onPick}
              className={classNames(
                "flex w-full items-baseline justify-between gap-3 rounded-md px-2 py-1.5 text-left text-body outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
                current && "bg-pressed",
              )}
            />
          }
        >
          <span className="flex min-w-0 items-center gap-1.5">
            <span className="truncate">{tuning.name}</span>
            {current && <CheckIcon aria-label="In use" className="size-3.5 shrink-0 text-brand-light" />}
          </span>
          <span className="shrink-0 text-callout text-text-3 tabular-nums">{stringNamesWithOctave(tuning).join(" ")}</span>
        </ContextMenuTrigger>
        <ContextMenuContent>
          {own && (
            <ContextMenuItem {...usageAttrs("tuning-picker.edit")} onClick={onEdit}>
              Edit…
            </ContextMenuItem>
          )}
          <ContextMenuItem disabled={full} {...usageAttrs("tuning-picker.duplicate")} onClick={onDuplicate}>
            Duplicate…
          </ContextMenuItem>
          {own && (
            <>
              <ContextMenuSeparator />
              <ContextMenuItem variant="destructive" {...usageAttrs("tuning-picker.delete")} onClick={onDelete}>
                Delete…
              </ContextMenuItem>
            </>
          )}
        </ContextMenuContent>
      </ContextMenu>
    </li>
  );
}

const listClass = "m-0 flex list-none flex-col p-0";

export function TuningPicker({
  open,
  place,
  inUse,
  hear,
  onPick,
  onClose,
}: {
  open: boolean;
  place: TuningPlace;
  inUse: Tuning | null;
  hear?: HearString;
  onPick: (tuning: Tuning) => void;
  onClose: () => void;
}) {
  const own = useUserTunings();
  const listError = useUserTuningsError();
  const [query, setQuery] = useState("");
  const [editing, setEditing] = useState<TuningEditing | null>(null);
  const [deleting, setDeleting] = useState<Tuning | null>(null);
  const full = own.length >= userTuningLimits.most;
  const groups = useMemo(() => pickerGroups(own, place), [own, place]);
  const found = useMemo(() => (query.trim() === "" ? null : searchTunings(query, flatTunings(groups))), [query, groups]);
  const row = (tuning: Tuning) => (
    <PickerRow
      key={tuning.id}
      tuning={tuning}
      current={tuning.id === inUse?.id}
      full={full}
      onPick={() => onPick(tuning)}
      onEdit={() => setEditing({ form: editForm(tuning), itself: tuning })}
      onDuplicate={() => setEditing({ form: duplicateForm(tuning), itself: null })}
      onDelete={() => setDeleting(tuning)}
    />
  );
  return (
    <>
      <Dialog
        open={open}
        onOpenChange={(next) => {
          if (!next) onClose();
        }}
        onOpenChangeComplete={(next) => {
          if (!next) setQuery("");
        }}
      >
        <DialogContent className="flex max-h-[min(640px,calc(100vh-4rem))] flex-col wide:max-w-[480px]">
          <DialogHeader>
            <DialogTitle>Pick a Tuning</DialogTitle>
            <DialogDescription className="sr-only">Click a tuning to pick it.</DialogDescription>
          </DialogHeader>
          <SearchField value={query} onChange={setQuery} label="Search tunings" usage="tuning-picker.search" />
          {listError !== null && (
            <p role="alert" className="m-0 px-2 text-callout text-bad-text">
              {listError}
            </p>
          )}
          <div className="min-h-0 flex-1 overflow-y-auto">
            {found === null ? (
              groups.map((group) => (
                <section key={group.caption} aria-label={group.caption} className="pt-2">
                  <h3 className={classNames("m-0 px-2 pb-1", caption)}>{group.caption}</h3>
                  <ul className={listClass}>{group.tunings.map(row)}</ul>
                </section>
              ))
            ) : found.length === 0 ? (
              <p className="m-0 px-2 pt-6 text-center text-callout text-text-3">No tunings match “{query.trim()}”.</p>
            ) : (
              <ul aria-label="Tunings found" className={listClass}>
                {found.map(row)}
              </ul>
            )}
          </div>
          <DialogFooter className="wide:justify-start">
            <Button
              variant="outline"
              disabled={full}
              {...usageAttrs("tuning-picker.new")}
              onClick={() => setEditing({ form: newForm(inUse ?? groups[0]!.tunings[0]!), itself: null })}
            >
              New Tuning…
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <TuningEditor
        editing={editing}
        own={own}
        hear={hear}
        onClose={() => setEditing(null)}
        onCreated={(tuning) => {
          setEditing(null);
          onPick(tuning);
        }}
      />
      <AlertDialog
        open={deleting !== null}
        onOpenChange={(next) => {
          if (!next) setDeleting(null);
        }}
      >
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Delete “{deleting?.name}”?</AlertDialogTitle>
            <AlertDialogDescription>Exercises in this tuning keep its strings.</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel {...usageAttrs("tuning-delete.cancel")}>Cancel</AlertDialogCancel>
            <AlertDialogAction
              variant="destructive"
              {...usageAttrs("tuning-delete.confirm")}
              onClick={() => {
                if (deleting) deleteUserTuning(deleting.id).catch(ignoreFailure);
                setDeleting(null);
              }}
            >
              Delete
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}
