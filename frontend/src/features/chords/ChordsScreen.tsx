// The Chords screen: the Chords, Progressions and Identify views over one stored state, played with
// the reference sound on the reference tuning and capo.
import { useEffect } from "react";
import { holdReferenceSound } from "../playback";
import { ChordsView } from "./ChordsView";
import { IdentifyView } from "./IdentifyView";
import { ProgressionsView } from "./ProgressionsView";
import { chordsScreen } from "./screenState";
import { setCurrentTimeline } from "./timeline";

export function ChordsScreen() {
  const { view } = chordsScreen.use();
  useEffect(() => {
    setCurrentTimeline("chords");
    return holdReferenceSound();
  }, []);
  return (
    <div data-screen="chords" className="relative flex h-full flex-col">
      {view === "progressions" ? <ProgressionsView /> : view === "identify" ? <IdentifyView /> : <ChordsView />}
    </div>
  );
}
