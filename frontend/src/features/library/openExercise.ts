// Opening an exercise on the Exercises screen in a view of its list that holds it: the list's
// remembered view (its Show tab, its folders, the open exercise) is written before the screen reads
// it.
import type { Exercise, Id } from "../../bridge/records";
import { leaveTo, navigate, parseRoute, routeHref } from "../../services/navigation";

// Writes a list's remembered view so that it opens on the item: the Show tab `tabFor` picks from
// the stored one, its folder expanded, the item open.
export function rememberListView(
  list: { stateKey: string; openField: string },
  item: { id: Id; folderId: Id | null },
  tabFor: (stored: string) => string,
): void {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(list.stateKey) ?? "{}");
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) stored = parsed as Record<string, unknown>;
  } catch {
    // a broken entry starts again
  }
  const tab = tabFor(typeof stored.tab === "string" ? stored.tab : "all");
  const collapsed = Array.isArray(stored.collapsed) ? stored.collapsed.filter((id) => id !== item.folderId) : [];
  try {
    localStorage.setItem(list.stateKey, JSON.stringify({ ...stored, tab, collapsed, [list.openField]: item.id }));
  } catch {
    // the list then opens as it was
  }
}

export function rememberInList(exercise: Exercise, tabFor: (stored: string) => string): void {
  rememberListView({ stateKey: "quavelin.exercisesColumn", openField: "openExerciseId" }, exercise, tabFor);
}

// Opens an exercise on the Exercises screen with its list on the folders tab when the exercise
// lies in a folder (a pack's does), else on all exercises.
export function openExerciseInItsView(exercise: Exercise): void {
  rememberInList(exercise, () => (exercise.folderId !== null ? "folders" : "all"));
  leaveTo(parseRoute(routeHref("exercises", exercise.id)), () => navigate("exercises", exercise.id));
}
