import { useEffect, useRef, useState } from "react";
import type { AudioNotice } from "../bridge/records";
import { followAudioNotices } from "../services/audioOutput";

export const noticeShownMs = 6000;

export function DeviceLostNotice() {
  const [notice, setNotice] = useState<AudioNotice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const stop = followAudioNotices((next) => {
      setNotice(next);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setNotice(null), noticeShownMs);
    });
    return () => {
      if (timer.current) clearTimeout(timer.current);
      stop();
    };
  }, []);
  if (!notice) return null;
  return (
    <div
      role="status"
      className="popup-motion fixed bottom-6 left-1/2 z-[70] -translate-x-1/2 rounded-lg bg-surface-3 px-4 py-2 text-callout text-text shadow-lg hairline"
    >
      {notice.device} disconnected - playback paused
    </div>
  );
}
