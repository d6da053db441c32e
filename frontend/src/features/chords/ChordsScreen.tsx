// The Chords screen: the Chords, Progressions and Identify views over one stored state, played with
// the reference sound on the reference tuning and capo.
import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { holdReferenceSound } from "../playback";
import { provideReportContext } from "../reports";
import { ChordsView } from "./ChordsView";
import { IdentifyView } from "./IdentifyView";
import { ProgressionsView } from "./ProgressionsView";
import { progressionGone, progressionsQuery } from "./savedProgressions";
import { chordsScreen, firstProgression, patchChordsScreen } from "./screenState";
import { progressionToShow, setCurrentTimeline } from "../../widgets/timeline";
import { chordsReportContext } from "./reportContext";

export function ChordsScreen() {
  const { view, progression } = chordsScreen.use();
  const saved = useQuery(progressionsQuery).data;
  useEffect(() => provideReportContext("chords", chordsReportContext), []);
  useEffect(() => {
    setCurrentTimeline("chords");
    return holdReferenceSound();
  }, []);
  // "Show it" of a saved notice, here or on another screen, opens that progression.
  useEffect(() => {
    const take = () => {
      const asked = progressionToShow.get();
      if (!asked) return;
      progressionToShow.set(null);
      patchChordsScreen({ view: "progressions", progression: asked.id });
    };
    take();
    return progressionToShow.subscribe(take);
  }, []);
  // The Progressions view resets it itself, restarting its player; the other views only forget it.
  useEffect(() => {
    if (progressionGone(progression, saved)) patchChordsScreen({ progression: firstProgression });
  }, [progression, saved]);
  return (
    <div data-screen="chords" className="relative flex h-full flex-col">
      {view === "progressions" ? <ProgressionsView /> : view === "identify" ? <IdentifyView /> : <ChordsView />}
    </div>
  );
}
