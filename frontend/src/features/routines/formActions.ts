// Where the routine form comes from and goes: the one open request, saving, and showing a new
// routine (made by the form or by a copy) in the list and on the screen.
import { libraryMutation, refreshCollection, runMutation } from "../../bridge/query";
import type { Routine } from "../../bridge/records";
import { libraryApi } from "../../services/library/libraryApi";
import { leaveTo, navigate, parseRoute, routeHref } from "../../services/navigation";
import { createStore, readStored, writeStored } from "../../services/store";
import { editRoutineForm, newRoutineForm, routineFormFields, type RoutineFormState } from "./routineForm";

export interface RoutineFormRequest {
  id: number;
  form: RoutineFormState;
  editing: Routine | null;
}

export const routineFormStore = createStore<RoutineFormRequest | null>(null);
let requests = 0;

export function openNewRoutineForm(): void {
  if (routineFormStore.get()) return;
  routineFormStore.set({ id: ++requests, form: newRoutineForm(), editing: null });
}

export function openEditRoutineForm(routine: Routine): void {
  if (routineFormStore.get()) return;
  routineFormStore.set({ id: ++requests, form: editRoutineForm(routine), editing: routine });
}

export function closeRoutineForm(): void {
  routineFormStore.set(null);
}

export const routinesColumnKey = "quavelin.routinesColumn";

function readColumn(): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(readStored(routinesColumnKey) ?? "{}");
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function storedRoutineId(): string | null {
  const id = readColumn().openRoutineId;
  return typeof id === "string" ? id : null;
}

export function storeRoutineId(id: string | null): void {
  writeStored(routinesColumnKey, JSON.stringify({ ...readColumn(), openRoutineId: id }));
}

// Opening goes through the navigation hold of a run in progress.
export function openRoutine(id: string): void {
  leaveTo(parseRoute(routeHref("routines", id)), () => {
    storeRoutineId(id);
    navigate("routines", id);
  });
}

export function showNewRoutine(routine: Routine): void {
  const column = readColumn();
  const tab = column.tab === "favorites" && !routine.favorite ? "all" : column.tab;
  writeStored(routinesColumnKey, JSON.stringify({ ...column, tab, openRoutineId: routine.id }));
  void refreshCollection("routines");
  openRoutine(routine.id);
}

export async function saveRoutine({
  editing,
  form,
}: {
  editing: Routine | null;
  form: RoutineFormState;
}): Promise<Routine | null> {
  const { name, steps } = routineFormFields(form);
  if (editing) {
    await libraryApi.updateRoutine(editing.id, name, steps);
    return null;
  }
  return libraryApi.createRoutine(name, steps);
}

export function duplicateRoutine(routine: Routine): void {
  runMutation(
    libraryMutation("routines", "duplicate", () => libraryApi.duplicateRoutine(routine.id)),
    undefined,
  ).then(showNewRoutine, () => undefined);
}
