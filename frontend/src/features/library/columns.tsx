// The four configured list columns and the screens' left column built on them.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import type { Exercise, Preset, Routine, Tab } from "../../bridge/records";
import { ignoreFailure, libraryListError, libraryMutation, runMutation } from "../../bridge/query";
import { leaveTo, navigate } from "../../services/navigation";
import { isMac } from "../../services/platform";
import { ProgressRing } from "./ProgressRing";
import {
  exerciseDeleteNote,
  exerciseFolderDeleteNote,
  relativeTime,
  ringPercent,
  routineSummary,
  targetFraction,
} from "./format";
import { libraryApi } from "../../services/library/libraryApi";
import { LibraryList, type ListConfig, type ListItem, type Reveal } from "./LibraryList";
import { exercisesQuery, presetsQuery, routinesQuery, tabsQuery } from "../../services/library/queries";

// A failed copy shows above the list, as every failed change of a collection does.
function duplicate(collection: string, action: () => Promise<unknown>): void {
  runMutation(libraryMutation(collection, "duplicate", action), undefined).catch(ignoreFailure);
}

export function shortcutText(key: string): string {
  return isMac() ? `⌘${key}` : `Ctrl+${key}`;
}

export type TabRow = Tab & ListItem;
export const tabRows = (tabs: readonly Tab[]): TabRow[] => tabs.map((tab) => ({ ...tab, name: tab.title }));

export const tabsListConfig: ListConfig<TabRow> = {
  heading: "Tabs",
  noun: "tab",
  collection: "tabs",
  stateKey: "quavelin.tabsColumn",
  openField: "openTabId",
  searchText: (tab) => `${tab.title} ${tab.artist}`,
  summary: (tab) => tab.artist,
  edit: { label: "Edit…", run: (tab) => navigate("tabs", tab.id, "edit") },
  setFavorite: (tab, favorite) => libraryApi.setTabFavorite(tab.id, favorite),
  move: (tab, folderId) => libraryApi.moveTab(tab.id, folderId),
  remove: (tab) => libraryApi.deleteTab(tab.id),
  get empty() {
    return { title: "No tabs", line: `Drop Guitar Pro files here, or choose Import… (${shortcutText("O")}).` };
  },
};

export const exercisesListConfig: ListConfig<Exercise> = {
  heading: "Exercises",
  noun: "exercise",
  collection: "exercises",
  stateKey: "quavelin.exercisesColumn",
  openField: "openExerciseId",
  searchText: (exercise) => exercise.name,
  summary: (exercise, now) => {
    const fraction = targetFraction(exercise);
    return (
      <>
        <ProgressRing fraction={fraction} size={12} />
        {ringPercent(fraction)} ·{" "}
        {exercise.lastPlayedAt === null ? "Not practised yet" : relativeTime(exercise.lastPlayedAt, now)}
      </>
    );
  },
  edit: { label: "Edit…", run: (exercise) => navigate("exercises", exercise.id, "edit") },
  extras: [
    {
      label: "Duplicate",
      usage: "exercise.duplicate",
      run: (exercise) =>
        duplicate("exercises", () => libraryApi.duplicateExercise(exercise.id).then((copy) => navigate("exercises", copy.id))),
    },
  ],
  setFavorite: (exercise, favorite) => libraryApi.setExerciseFavorite(exercise.id, favorite),
  move: (exercise, folderId) => libraryApi.moveExercise(exercise.id, folderId),
  remove: (exercise) => libraryApi.deleteExercise(exercise.id),
  itemNote: (exercise) => exerciseDeleteNote(exercise.routineCount),
  folderNote: (exercises) => exerciseFolderDeleteNote(exercises.filter((exercise) => exercise.routineCount > 0).length),
  get empty() {
    return { title: "No exercises", line: `Choose New… (${shortcutText("N")}), or drop Guitar Pro files here.` };
  },
};

export type RoutineRow = Routine & ListItem;
export const routineRows = (routines: readonly Routine[]): RoutineRow[] =>
  routines.map((routine) => ({ ...routine, folderId: null, lastPlayedAt: routine.lastRunAt }));

export const routinesListConfig: ListConfig<RoutineRow> = {
  heading: "Routines",
  noun: "routine",
  collection: "routines",
  stateKey: "quavelin.routinesColumn",
  openField: "openRoutineId",
  searchText: (routine) => routine.name,
  summary: (routine, now) => routineSummary(routine, now),
  edit: { label: "Edit…", run: (routine) => navigate("routines", routine.id, "edit") },
  extras: [{ label: "Duplicate", run: (routine) => duplicate("routines", () => libraryApi.duplicateRoutine(routine.id)) }],
  setFavorite: (routine, favorite) => libraryApi.setRoutineFavorite(routine.id, favorite),
  remove: (routine) => libraryApi.deleteRoutine(routine.id),
  empty: { title: "No routines", line: "Choose New… to combine exercises into a routine." },
};

const subdivisionNames: Record<string, string> = {
  none: "quarters",
  eighth: "eighths",
  triplet: "triplets",
  sixteenth: "sixteenths",
};

export const presetsListConfig: ListConfig<Preset> = {
  heading: "Presets",
  noun: "preset",
  collection: "presets",
  stateKey: "quavelin.metronomePresets",
  openField: "activeId",
  searchText: (preset) => preset.name,
  summary: (preset) => {
    const tempo = preset.rampOn ? `Ramp ${preset.ramp.start} → ${preset.ramp.target}` : `${preset.bpm} BPM`;
    return preset.sound === "click"
      ? `${tempo} · ${preset.beats} beats · ${subdivisionNames[preset.subdivision] ?? preset.subdivision}`
      : `${tempo} · ${preset.sound}`;
  },
  edit: { rename: (preset, name) => libraryApi.renamePreset(preset.id, name) },
  setFavorite: (preset, favorite) => libraryApi.setPresetFavorite(preset.id, favorite),
  move: (preset, folderId) => libraryApi.movePreset(preset.id, folderId),
  remove: (preset) => libraryApi.deletePreset(preset.id),
  empty: { title: "No presets", line: "Save the current settings with Save preset." },
};

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function ExercisesColumn({
  openId,
  headerAction,
  importing,
  beforeRemove,
  duplicate: onDuplicate,
  fresh = null,
  onFresh,
}: {
  openId: string | null;
  // an exercise just made or imported, shown in the list and marked new until onFresh
  fresh?: Reveal | null;
  onFresh?: () => void;
  headerAction?: ReactNode;
  importing?: { name: string; done: number; total: number | null } | null;
  beforeRemove?: (ids: string[]) => Promise<void>;
  // in place of the plain copy, which shows its failure above the list
  duplicate?: (exercise: Exercise) => void;
}) {
  const query = useQuery(exercisesQuery);
  const now = useNow();
  const config = useMemo(() => {
    let c = beforeRemove ? { ...exercisesListConfig, beforeRemove } : exercisesListConfig;
    if (onDuplicate) c = { ...c, extras: [{ label: "Duplicate", usage: "exercise.duplicate", run: onDuplicate }] };
    return c;
  }, [beforeRemove, onDuplicate]);
  return (
    <LibraryList
      config={config}
      headerAction={headerAction}
      importing={importing}
      items={query.data?.exercises}
      folders={query.data?.folders}
      failure={libraryListError("exercises", query)}
      onOpen={(exercise) => leaveTo({ destination: "exercises", rest: [exercise.id] }, () => navigate("exercises", exercise.id))}
      reveal={fresh ?? (openId ? { id: openId, at: 0 } : null)}
      onRevealed={(shown) => shown === fresh && onFresh?.()}
      now={now}
    />
  );
}

export function RoutinesColumn({ openId }: { openId: string | null }) {
  const query = useQuery(routinesQuery);
  const now = useNow();
  return (
    <LibraryList
      config={routinesListConfig}
      items={query.data ? routineRows(query.data) : undefined}
      failure={libraryListError("routines", query)}
      onOpen={(routine) => navigate("routines", routine.id)}
      reveal={openId ? { id: openId, at: 0 } : null}
      now={now}
    />
  );
}

export function TabsColumn({
  openId,
  headerAction,
  importing,
  fresh = null,
  onFresh,
  beforeRemove,
  folded,
  onUnfold,
}: {
  openId: string | null;
  // the import's button beside the heading, and its progress while it runs
  headerAction?: ReactNode;
  importing?: { name: string; done: number; total: number | null } | null;
  // a tab just imported, shown in the view that holds it and marked new until onFresh
  fresh?: Reveal | null;
  onFresh?: () => void;
  beforeRemove?: (ids: string[]) => Promise<void>;
  folded?: boolean;
  onUnfold?: () => void;
}) {
  const query = useQuery(tabsQuery);
  const now = useNow();
  const config = useMemo(() => (beforeRemove ? { ...tabsListConfig, beforeRemove } : tabsListConfig), [beforeRemove]);
  return (
    <LibraryList
      config={config}
      items={query.data ? tabRows(query.data.tabs) : undefined}
      folders={query.data?.folders}
      failure={libraryListError("tabs", query)}
      onOpen={(tab) => navigate("tabs", tab.id)}
      headerAction={headerAction}
      importing={importing}
      reveal={fresh ?? (openId ? { id: openId, at: 0 } : null)}
      onRevealed={(shown) => shown === fresh && onFresh?.()}
      now={now}
      folded={folded}
      onUnfold={onUnfold}
    />
  );
}

export function PresetsColumn() {
  const query = useQuery(presetsQuery);
  const now = useNow();
  return (
    <LibraryList
      config={presetsListConfig}
      items={query.data?.presets}
      folders={query.data?.folders}
      failure={libraryListError("presets", query)}
      onOpen={() => undefined}
      now={now}
    />
  );
}

// A library screen: its column on the left and the screen's own content beside it.
export function WithColumn({ column, children }: { column: ReactNode; children: ReactNode }) {
  return (
    <div className="flex h-full min-h-0">
      {column}
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}
