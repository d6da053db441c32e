import { XIcon } from "lucide-react";
import type { CSSProperties } from "react";
import { LabelledTooltip } from "./tooltip";
import { chordText } from "../services/platform";
import { keyHints, setKeyHints } from "../services/settings";
import { usageAttrs } from "../services/usage";

export interface KeyHint {
  keys: string[];
  label: string;
}

export function KeyHints({ hints, style, keepRoom = false }: { hints: KeyHint[]; style?: CSSProperties; keepRoom?: boolean }) {
  const on = keyHints.use();
  if (!on || (hints.length === 0 && !keepRoom)) return null;
  return (
    <div
      data-key-hints=""
      style={style}
      className="relative flex h-8 shrink-0 items-center justify-center overflow-hidden border-t border-border-soft px-10"
    >
      {/* Hints that do not fit wrap onto hidden rows, so a narrow view drops whole hints instead of cutting them. */}
      <div
        data-drops-overflow=""
        className="flex h-8 flex-wrap items-center justify-center gap-x-5 overflow-hidden whitespace-nowrap"
      >
        {hints.map((hint) => (
          <span key={hint.label} className="flex h-8 items-center gap-1.5 text-footnote text-text-3">
            {hint.keys.map((chord) => (
              <kbd
                key={chord}
                className="rounded-sm border border-border-soft bg-surface-2 px-1.5 py-px font-sans text-caption text-text-2"
              >
                {chordText(chord)}
              </kbd>
            ))}
            {hint.label}
          </span>
        ))}
      </div>
      <LabelledTooltip label="Hide keyboard shortcuts - bring them back in Settings › Keyboard">
        <button
          type="button"
          aria-label="Hide keyboard shortcuts"
          {...usageAttrs("key-hints.hide")}
          className="absolute right-2 flex size-6 items-center justify-center rounded-md text-text-4 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
          onClick={() => setKeyHints(false)}
        >
          <XIcon className="size-3.5" />
        </button>
      </LabelledTooltip>
    </div>
  );
}
