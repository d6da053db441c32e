// Animation frames only while something moves: an idle screen asks the page for no frames at all.
import { useEffect, useRef } from "react";

// Calls tick every frame while active, and once more in the frame after it stops, so that what
// the view shows settles on its last state.
export function useFramesWhile(active: boolean, tick: (now: number) => void): void {
  const latest = useRef(tick);
  useEffect(() => {
    latest.current = tick;
  });
  useEffect(() => {
    let frame = requestAnimationFrame(function loop(now) {
      latest.current(now);
      if (active) frame = requestAnimationFrame(loop);
    });
    return () => cancelAnimationFrame(frame);
  }, [active]);
}

export interface FrameLoop {
  // asks for a frame now, unless one is already asked for
  wake(): void;
  stop(): void;
}

// A loop outside React: tick runs in each frame and answers whether it wants the next one; a wake
// (a change something subscribed to) starts it again. A wake during a tick asks for one more frame.
export function frameLoop(tick: (now: number) => boolean): FrameLoop {
  let frame: number | null = null;
  let ticking = false;
  let wokenInTick = false;
  let stopped = false;
  const step = (now: number) => {
    frame = null;
    ticking = true;
    wokenInTick = false;
    let again: boolean;
    try {
      again = tick(now);
    } finally {
      ticking = false;
    }
    if ((again || wokenInTick) && !stopped && frame === null) frame = requestAnimationFrame(step);
  };
  return {
    wake() {
      if (stopped) return;
      if (ticking) wokenInTick = true;
      else if (frame === null) frame = requestAnimationFrame(step);
    },
    stop() {
      stopped = true;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    },
  };
}
