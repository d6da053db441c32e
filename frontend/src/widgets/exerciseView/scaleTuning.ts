// The tuning a scale exercise is played in, built-in or the user's own.
import type { ExerciseContent } from "../../bridge/records";
import { isUserTuningId, namedTuning, type Tuning } from "../../theory/tunings";
import { useUserTuningList } from "../../features/tunings";

// None for other exercises, and none for a user tuning while the user tunings load, so that the
// strings kept with the exercise do not stand in for its name meanwhile.
export function useScaleTuning(content: ExerciseContent): Tuning | undefined {
  const own = useUserTuningList();
  if (content.type !== "scale") return undefined;
  if (own === undefined && isUserTuningId(content.tuning)) return undefined;
  return namedTuning(content.tuning, content.strings, own ?? []);
}
