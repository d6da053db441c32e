// The routine form, mounted once by the app shell, and the exercise picker it opens.
import { useQuery } from "@tanstack/react-query";
import { CheckIcon, ChevronDownIcon, ChevronRightIcon, GripVerticalIcon, StarIcon, XIcon } from "lucide-react";
import { useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { libraryMutation, runMutation } from "../../bridge/query";
import type { Exercise } from "../../bridge/records";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Input } from "../../kit/input";
import { searchItems } from "../../kit/search";
import { SearchField } from "../../kit/search-field";
import { SortMenu } from "../../kit/sort-menu";
import { Stepper } from "../../kit/value-controls";
import { exercisesQuery } from "../../services/library/queries";
import { errorText } from "../../services/log";
import { isMac } from "../../services/platform";
import { usageAttrs } from "../../services/usage";
import { exerciseTypes } from "../playback/exercise";
import { FormDialog, FormFooter, useReorderableRows } from "../../widgets/formDialog";
import {
  capitalised,
  folderGroups,
  readListState,
  relativeTime,
  showTabs,
  sortItems,
  writeListState,
  type ListState,
} from "../library";
import { closeRoutineForm, openNewRoutineForm, routineFormStore, saveRoutine, showNewRoutine } from "./formActions";
import {
  reduceRoutineForm,
  routineFormValid,
  routineSummaryLine,
  type RoutineFormAction,
  type RoutineFormState,
} from "./routineForm";
import type { RoutineFormRequest } from "./formActions";

export const typeName = (type: string) => exerciseTypes.find((t) => t.type === type)?.name ?? type;

export function TypeTag({ type }: { type: string }) {
  return (
    <span className="shrink-0 rounded bg-surface-2 px-1.5 py-0.5 text-caption font-semibold text-text-3 uppercase">
      {typeName(type)}
    </span>
  );
}

export function RoutineFormDialog() {
  return (
    <FormDialog
      request={routineFormStore.use()}
      menuEvent="menu-new-routine"
      openNew={openNewRoutineForm}
      close={closeRoutineForm}
    >
      {(shown) => <RoutineForm key={shown.id} request={shown} />}
    </FormDialog>
  );
}

function RemoveButton({ name, usage, onClick }: { name: string; usage: string; onClick: () => void }) {
  return (
    <Button
      type="button"
      variant="ghost"
      size="icon-sm"
      title="Remove"
      aria-label={`Remove ${name}`}
      {...usageAttrs(usage)}
      onClick={onClick}
    >
      <XIcon />
    </Button>
  );
}

const altKey = () => (isMac() ? "⌥" : "Alt+");

function RoutineForm({ request }: { request: RoutineFormRequest }) {
  const [form, act] = useReducer(reduceRoutineForm, request.form);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const exercises = useQuery(exercisesQuery).data?.exercises;
  const byId = useMemo(() => new Map((exercises ?? []).map((e) => [e.id, e])), [exercises]);
  const editing = request.editing !== null;
  const valid = routineFormValid(form);
  const rows = useReorderableRows(form.steps.length, (from, to) => act({ type: "move", from, to }), "routine-form.step.move");

  const save = async () => {
    if (!valid || saving) return;
    setSaving(true);
    setFailure(null);
    try {
      const created = await runMutation(
        libraryMutation("routines", editing ? "update" : "create", () => saveRoutine({ editing: request.editing, form })),
        undefined,
      );
      closeRoutineForm();
      if (created) showNewRoutine(created);
    } catch (error) {
      setFailure(error instanceof Error ? error.message : errorText(error));
    } finally {
      setSaving(false);
    }
  };

  const n = form.steps.length;
  return (
    <form
      className="flex flex-col gap-4"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <DialogHeader>
        <DialogTitle>{editing ? "Edit Routine" : "New Routine"}</DialogTitle>
        <DialogDescription>{editing ? "Change the routine." : "Name the routine and add its exercises."}</DialogDescription>
      </DialogHeader>
      <div className="flex flex-col gap-1">
        <label htmlFor="routine-name" className="text-callout font-semibold text-text-2">
          Name
        </label>
        <Input
          id="routine-name"
          autoFocus
          placeholder="Routine name"
          value={form.name}
          onChange={(event) => act({ type: "setName", value: event.target.value })}
        />
      </div>
      <div className="flex flex-col gap-1">
        <span className="text-callout font-semibold text-text-2">Exercises</span>
        <ol aria-label="Exercises" className="m-0 flex list-none flex-col gap-1 p-0">
          {form.steps.map((step, index) => {
            const exercise = byId.get(step.exerciseId);
            const name = exercise?.name ?? "Unknown exercise";
            const marked = rows.marked && (rows.marked.from === index || rows.marked.to === index);
            const grip = rows.grip(index);
            return (
              <li key={step.key} className={classNames("flex items-center gap-2 rounded-md", marked && "bg-surface-2")}>
                <span
                  title="Drag to move"
                  aria-hidden="true"
                  className="cursor-grab touch-none text-text-3"
                  onPointerDown={grip.onPointerDown}
                  onPointerMove={grip.onPointerMove}
                  onPointerUp={grip.onPointerUp}
                  onPointerCancel={grip.onPointerCancel}
                >
                  <GripVerticalIcon className="size-4" />
                </span>
                <button
                  type="button"
                  aria-label={`${name}, exercise ${index + 1} of ${n}`}
                  title={`${altKey()}↑ or ${altKey()}↓ to move`}
                  className="flex min-w-0 flex-1 items-center gap-2 rounded-md px-2 py-1 text-left text-body hover:bg-hover"
                  {...grip}
                >
                  <span className="truncate">{name}</span>
                  {exercise ? <TypeTag type={exercise.content.type} /> : null}
                </button>
                <Stepper
                  label={`Minutes of ${name}`}
                  value={step.minutes}
                  onChange={(value) => act({ type: "setMinutes", index, value })}
                  min={1}
                  max={60}
                  step={1}
                  unit="min"
                  usage="routine-form.step.minutes"
                />
                <RemoveButton name={name} usage="routine-form.step.remove" onClick={() => act({ type: "remove", index })} />
              </li>
            );
          })}
        </ol>
        <Button
          type="button"
          variant="outline"
          className="w-fit"
          {...usageAttrs("routine-form.step.add")}
          onClick={() => setPicking(true)}
        >
          Add Exercise
        </Button>
        <p className="m-0 text-callout text-text-3">{routineSummaryLine(form.steps)}</p>
      </div>
      <FormFooter
        failure={failure}
        usage="routine-form.confirm"
        editing={editing}
        disabled={!valid || saving}
        onCancel={closeRoutineForm}
      />
      {picking ? <ExercisePicker form={form} act={act} onClose={() => setPicking(false)} /> : null}
    </form>
  );
}

const pickerKey = "quavelin.exercisePicker";

function Empty({ title, line }: { title: string; line?: string }) {
  return (
    <div className="flex flex-col items-center gap-1 px-3 py-8 text-center">
      <span className="text-body font-semibold">{title}</span>
      {line ? <span className="text-callout text-text-3">{line}</span> : null}
    </div>
  );
}

export function ExercisePicker({
  form,
  act,
  onClose,
}: {
  form: RoutineFormState;
  act: (action: RoutineFormAction) => void;
  onClose: () => void;
}) {
  const list = useQuery(exercisesQuery).data;
  const exercises = list?.exercises;
  const folders = list?.folders ?? [];
  const [state, setStateRaw] = useState<ListState>(() => readListState(pickerKey, true, null));
  const setState = (next: Partial<ListState>) => setStateRaw((previous) => ({ ...previous, ...next }));
  useEffect(() => writeListState(pickerKey, state, null), [state]);
  const [query, setQuery] = useState("");
  const searching = state.tab === "all" && query.trim() !== "";
  const byId = useMemo(() => new Map((exercises ?? []).map((e) => [e.id, e])), [exercises]);
  const counts = useMemo(() => {
    const map = new Map<string, number>();
    for (const step of form.steps) map.set(step.exerciseId, (map.get(step.exerciseId) ?? 0) + 1);
    return map;
  }, [form.steps]);
  const sorted = useMemo(() => sortItems(exercises ?? [], state.sort), [exercises, state.sort]);
  const [now] = useState(() => Date.now());

  // the row just added is marked for a moment and scrolled to
  const [fresh, setFresh] = useState<number | null>(null);
  const [seen, setSeen] = useState(form.steps.length);
  if (form.steps.length !== seen) {
    setSeen(form.steps.length);
    if (form.steps.length > seen) setFresh(form.steps[form.steps.length - 1]!.key);
  }
  const freshRow = useRef<HTMLLIElement | null>(null);
  useEffect(() => {
    if (fresh === null) return;
    freshRow.current?.scrollIntoView({ block: "nearest" });
    const timer = setTimeout(() => setFresh(null), 1800);
    return () => clearTimeout(timer);
  }, [fresh]);

  const pick = (exercise: Exercise) => {
    const count = counts.get(exercise.id) ?? 0;
    return (
      <li key={exercise.id}>
        <button
          type="button"
          aria-label={exercise.name}
          aria-description={count === 0 ? undefined : count === 1 ? "In the routine" : `In the routine ${count} times`}
          className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-hover"
          {...usageAttrs("exercise-picker.pick")}
          onClick={() => act({ type: "add", exerciseId: exercise.id })}
        >
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="truncate text-body">{exercise.name}</span>
            <span className="flex items-center gap-1 text-callout text-text-3">
              {typeName(exercise.content.type)} ·{" "}
              {exercise.lastPlayedAt === null ? "Not practised yet" : relativeTime(exercise.lastPlayedAt, now)}
            </span>
          </span>
          {count > 1 ? <span className="text-callout text-text-2">×{count}</span> : null}
          {count > 0 ? <CheckIcon aria-hidden="true" className="size-4 text-good" /> : null}
          {exercise.favorite ? <StarIcon aria-hidden="true" className="size-4 fill-current text-brand" /> : null}
        </button>
      </li>
    );
  };

  let left: ReactNode;
  if (!exercises) left = null;
  else if (exercises.length === 0)
    left = <Empty title="No exercises yet" line="Create exercises on the Exercises screen first." />;
  else if (searching) {
    const found = searchItems(exercises, query, (e) => e.name);
    left = found.length ? (
      <ul className="m-0 list-none p-0">{found.map(pick)}</ul>
    ) : (
      <Empty title={`No exercises match “${query.trim()}”.`} />
    );
  } else if (state.tab === "favorites") {
    const favorites = sorted.filter((e) => e.favorite);
    left = favorites.length ? (
      <ul className="m-0 list-none p-0">{favorites.map(pick)}</ul>
    ) : (
      <Empty title="No favorite exercises yet." />
    );
  } else if (state.tab === "folders") {
    const groups = folderGroups(folders, sorted, state.sort);
    left = groups.length ? (
      groups.map(({ folder, items }) => {
        const collapsed = state.collapsed.includes(folder.id);
        return (
          <div key={folder.id} role="group" aria-label={folder.name}>
            <button
              type="button"
              aria-expanded={!collapsed}
              className="flex w-full items-center gap-1 px-2 py-1 text-callout font-semibold text-text-2"
              onClick={() =>
                setState({
                  collapsed: collapsed ? state.collapsed.filter((id) => id !== folder.id) : [...state.collapsed, folder.id],
                })
              }
            >
              {collapsed ? <ChevronRightIcon className="size-4" /> : <ChevronDownIcon className="size-4" />}
              {folder.name}
            </button>
            {collapsed ? null : items.length ? (
              <ul className="m-0 list-none p-0 pl-4">{items.map(pick)}</ul>
            ) : (
              <p className="m-0 px-6 py-1 text-callout text-text-3">No exercises in this folder.</p>
            )}
          </div>
        );
      })
    ) : (
      <Empty title="No folders yet." />
    );
  } else left = <ul className="m-0 list-none p-0">{sorted.map(pick)}</ul>;

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-h-[90vh] wide:max-w-3xl" showCloseButton={false}>
        <DialogHeader>
          <DialogTitle>Pick Exercises</DialogTitle>
          <DialogDescription>
            Click an exercise on the left to add it to the routine; the right lists the routine’s exercises.
          </DialogDescription>
        </DialogHeader>
        <div className="grid min-h-0 grid-cols-2 gap-3">
          <div className="flex min-h-0 flex-col gap-2">
            <div role="tablist" aria-label="Show" className="flex rounded-lg bg-surface-2 p-0.5">
              {showTabs(true).map((tab) => (
                <button
                  key={tab}
                  type="button"
                  role="tab"
                  aria-selected={state.tab === tab}
                  {...usageAttrs("exercise-picker.tab", tab)}
                  className={classNames(
                    "flex-1 rounded-md py-1 text-callout",
                    state.tab === tab ? "bg-surface text-text shadow-sm" : "text-text-3",
                  )}
                  onClick={() => setState({ tab })}
                >
                  {capitalised(tab)}
                </button>
              ))}
            </div>
            <div className="flex items-center gap-2">
              {state.tab === "all" ? (
                <SearchField value={query} onChange={setQuery} label="Search exercises" usage="exercise-picker.search" />
              ) : null}
              {!searching ? <SortMenu sort={state.sort} onSort={(sort) => setState({ sort })} /> : null}
            </div>
            <div className="max-h-[50vh] min-h-40 overflow-y-auto">{left}</div>
          </div>
          <div className="flex min-h-0 flex-col gap-2">
            <h3 className="m-0 text-callout font-semibold text-text-2">In this routine</h3>
            <div className="max-h-[56vh] overflow-y-auto">
              {form.steps.length === 0 ? (
                <p className="m-0 text-callout text-text-3">Click an exercise on the left to add it.</p>
              ) : (
                <ol aria-label="In this routine" className="m-0 flex list-none flex-col gap-1 p-0">
                  {form.steps.map((step, index) => {
                    const exercise = byId.get(step.exerciseId);
                    const name = exercise?.name ?? "Unknown exercise";
                    const isFresh = step.key === fresh;
                    return (
                      <li
                        key={step.key}
                        ref={isFresh ? freshRow : undefined}
                        className={classNames(
                          "flex items-center gap-2 rounded-md px-2 py-1 transition-colors",
                          isFresh && "bg-brand-soft",
                        )}
                      >
                        <span className="w-5 text-callout text-text-3 tabular-nums">{index + 1}.</span>
                        <span className="min-w-0 flex-1 truncate text-body">{name}</span>
                        {exercise ? <TypeTag type={exercise.content.type} /> : null}
                        <RemoveButton name={name} usage="exercise-picker.remove" onClick={() => act({ type: "remove", index })} />
                      </li>
                    );
                  })}
                </ol>
              )}
            </div>
          </div>
        </div>
        <DialogFooter className="items-center">
          <span className="mr-auto text-callout text-text-3">{routineSummaryLine(form.steps)}</span>
          <Button type="button" {...usageAttrs("exercise-picker.done")} onClick={onClose}>
            Done
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
