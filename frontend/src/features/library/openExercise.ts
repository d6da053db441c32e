// Opening an exercise on the Exercises screen in a view of its list that holds it: the list's
// remembered view (its Show tab, its folders, the open exercise) is written before the screen reads
// it.
import type { Exercise } from "../../bridge/records";
import { leaveTo, navigate, parseRoute, routeHref } from "../../services/navigation";

// Writes the exercises list's remembered view so that it opens on the exercise: the Show tab
// `tabFor` picks from the stored one, its folder expanded, the exercise open.
export function rememberInList(exercise: Exercise, tabFor: (stored: string) => string): void {
  const key = "quavelin.exercisesColumn";
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? "{}");
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) stored = parsed as Record<string, unknown>;
  } catch {
    // a broken entry starts again
  }
  const tab = tabFor(typeof stored.tab === "string" ? stored.tab : "all");
  const collapsed = Array.isArray(stored.collapsed) ? stored.collapsed.filter((id) => id !== exercise.folderId) : [];
  try {
    localStorage.setItem(key, JSON.stringify({ ...stored, tab, collapsed, openExerciseId: exercise.id }));
  } catch {
    // the list then opens as it was
  }
}

// Opens an exercise on the Exercises screen with its list on the folders tab when the exercise
// lies in a folder (a pack's does), else on all exercises.
export function openExerciseInItsView(exercise: Exercise): void {
  rememberInList(exercise, () => (exercise.folderId !== null ? "folders" : "all"));
  leaveTo(parseRoute(routeHref("exercises", exercise.id)), () => navigate("exercises", exercise.id));
}
