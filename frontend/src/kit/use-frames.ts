// Animation frames only while something moves: an idle screen asks the page for no frames at all.
import { useEffect, useRef } from "react";

// Calls tick every frame while active, and once more in the frame after it stops, so that what
// the view shows settles on its last state.
export function useFramesWhile(active: boolean, tick: () => void): void {
  const latest = useRef(tick);
  useEffect(() => {
    latest.current = tick;
  });
  useEffect(() => {
    let frame = requestAnimationFrame(function loop() {
      latest.current();
      if (active) frame = requestAnimationFrame(loop);
    });
    return () => cancelAnimationFrame(frame);
  }, [active]);
}
