// The user's own tunings ("My Tunings"): the cached list, the three changes the editor makes, and
// the rules a tuning form must meet before it is sent.
import { useQuery } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { libraryListError, libraryMutation, queryClient, refreshCollection, runMutation } from "../../bridge/query";
import type { CustomTuning, TuningFields } from "../../bridge/records";
import { libraryApi } from "../../services/library/libraryApi";
import { builtInTunings, userTuningLimits, type Tuning } from "../../theory/tunings";

export const tuningsKey = ["library", "tunings"] as const;
export const tuningsQuery = { queryKey: tuningsKey, queryFn: () => libraryApi.tunings() };

export function userTuning(record: CustomTuning): Tuning {
  return {
    id: record.id,
    name: record.name,
    instrument: record.instrument,
    strings: [...record.strings],
    flats: record.flats,
    short: record.short,
    others: [],
    common: false,
  };
}

// One mapped list per answer, so readers that compare by identity see a change only when the
// library's answer changes.
let mappedFrom: CustomTuning[] | undefined;
let mapped: Tuning[] | undefined;
function mapRecords(records: CustomTuning[] | undefined): Tuning[] | undefined {
  if (!Array.isArray(records)) return undefined;
  if (records !== mappedFrom) {
    mappedFrom = records;
    mapped = records.map(userTuning);
  }
  return mapped;
}

/** The cached user tunings, without fetching; none while nothing is cached. */
export function cachedUserTunings(): Tuning[] | undefined {
  return mapRecords(queryClient.getQueryData<CustomTuning[]>(tuningsKey));
}

/** Called whenever the cached list may have changed. */
export function subscribeUserTunings(listener: () => void): () => void {
  return queryClient.getQueryCache().subscribe((event) => {
    if (event.query.queryHash === JSON.stringify(tuningsKey)) listener();
  });
}

export function prefetchUserTunings(): Promise<void> {
  return queryClient.prefetchQuery(tuningsQuery);
}

/** The user tunings as they load (none while loading). */
export function useUserTuningList(): Tuning[] | undefined {
  const { data } = useQuery(tuningsQuery);
  return mapRecords(data);
}

/** The user tunings, empty while they load. */
export function useUserTunings(): Tuning[] {
  return useUserTuningList() ?? [];
}

function subscribeLists(listener: () => void): () => void {
  const queries = queryClient.getQueryCache().subscribe(listener);
  const mutations = queryClient.getMutationCache().subscribe(listener);
  return () => {
    queries();
    mutations();
  };
}

function listError(): string | null {
  return libraryListError("tunings", queryClient.getQueryState(tuningsKey) ?? { dataUpdatedAt: 0, error: null });
}

/** The text shown with the list when its load or a later change failed. */
export function useUserTuningsError(): string | null {
  return useSyncExternalStore(subscribeLists, listError);
}

export function createUserTuning(fields: TuningFields): Promise<Tuning> {
  return runMutation(
    libraryMutation("tunings", "create", async (f: TuningFields) => {
      const record = await libraryApi.createTuning(f);
      await refreshCollection("tunings");
      return userTuning(record);
    }),
    fields,
  );
}

export function updateUserTuning(change: { id: string; fields: TuningFields }): Promise<void> {
  return runMutation(
    libraryMutation("tunings", "update", async ({ id, fields }: { id: string; fields: TuningFields }) => {
      await libraryApi.updateTuning(id, fields);
      await refreshCollection("tunings");
    }),
    change,
  );
}

export function deleteUserTuning(id: string): Promise<void> {
  return runMutation(
    libraryMutation("tunings", "delete", async (tuningId: string) => {
      await libraryApi.deleteTuning(tuningId);
      await refreshCollection("tunings");
    }),
    id,
  );
}

// ---- the editor's form ----

export interface TuningForm {
  name: string;
  instrument: string;
  strings: number[];
  short: number | null;
  flats: boolean;
}

/** The tuning of the form's instrument that already has the form's name, if any. */
export function tuningNameTaken(form: TuningForm, own: readonly Tuning[], editing: string | null): Tuning | undefined {
  const name = form.name.trim().toLowerCase();
  if (name === "") return undefined;
  return [...builtInTunings, ...own].find(
    (t) => t.instrument === form.instrument && t.id !== editing && t.name.toLowerCase() === name,
  );
}

export function copyName(name: string): string {
  return Array.from(`${name} copy`).slice(0, userTuningLimits.nameLength).join("");
}

export function newForm(tuning: Tuning): TuningForm {
  return { name: "", instrument: tuning.instrument, strings: [...tuning.strings], short: tuning.short, flats: tuning.flats };
}
export function duplicateForm(tuning: Tuning): TuningForm {
  return { ...newForm(tuning), name: copyName(tuning.name) };
}
export function editForm(tuning: Tuning): TuningForm {
  return { ...newForm(tuning), name: tuning.name };
}

export function canSaveForm(form: TuningForm, own: readonly Tuning[], editing: string | null): boolean {
  return form.name.trim() !== "" && tuningNameTaken(form, own, editing) === undefined;
}

export function formFields(form: TuningForm): TuningFields {
  return {
    name: form.name.trim(),
    instrument: form.instrument,
    strings: [...form.strings],
    short: form.short,
    flats: form.flats,
  };
}

const letterSemitones: Record<string, number> = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

/** A typed note with its octave ("E2", "c#4", "B♭1"), as a pitch the editor accepts, or none. */
export function noteEntry(text: string): number | undefined {
  const match = /^([A-Ga-g])([#♯b♭]?)([0-9])$/u.exec(text.trim());
  if (!match) return undefined;
  const [, letter, accidental, octave] = match;
  const shift = accidental === "#" || accidental === "♯" ? 1 : accidental === "b" || accidental === "♭" ? -1 : 0;
  const pitch = (Number(octave) + 1) * 12 + letterSemitones[letter!.toLowerCase()]! + shift;
  return pitch >= userTuningLimits.lowest && pitch <= userTuningLimits.highest ? pitch : undefined;
}
