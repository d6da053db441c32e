// The player's own notes on a tab: saved a moment after the last keystroke, and at once when the
// field is left or the panel goes away, so nothing typed is lost.
import { useEffect, useState } from "react";
import type { Id } from "../../bridge/records";
import { refreshCollection } from "../../bridge/query";
import { Textarea } from "../../kit/input";
import { logError } from "../../services/log";
import { libraryApi, longTextLimit } from "../../services/library/libraryApi";

export const notesSaveDelayMs = 500;

// Saves only a text that differs from the last one saved; a failed save is tried again by the
// next keystroke or by leaving the field.
function notesSaver(id: Id, stored: string) {
  let saved = stored;
  let latest = stored;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const notes = latest;
    if (notes === saved) return;
    const before = saved;
    saved = notes;
    libraryApi.setTabNotes(id, notes).then(
      () => void refreshCollection("tabs"),
      (error: unknown) => {
        logError("tabs", error);
        if (saved === notes) saved = before;
      },
    );
  };
  return {
    typed(text: string) {
      latest = text;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(flush, notesSaveDelayMs);
    },
    flush,
  };
}

export function TabNotes({ id, stored }: { id: Id; stored: string }) {
  const [text, setText] = useState(stored);
  const [saver] = useState(() => notesSaver(id, stored));
  useEffect(() => saver.flush, [saver]);

  return (
    <section aria-label="Notes" className="flex flex-col gap-2">
      <h3 className="m-0 text-callout font-semibold tracking-wide text-text-3 uppercase">Notes</h3>
      <Textarea
        aria-label="Notes"
        placeholder="Your notes on this tab"
        maxChars={longTextLimit}
        rows={5}
        value={text}
        onChange={(event) => {
          const next = event.target.value;
          setText(next);
          saver.typed(next);
        }}
        onBlur={saver.flush}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.stopPropagation();
            event.currentTarget.blur();
          }
        }}
      />
    </section>
  );
}
