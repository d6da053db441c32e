import { XIcon } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { Popover, PopoverContent, PopoverTrigger } from "./popover";
import { LabelledTooltip } from "./tooltip";
import { useWidth } from "./use-width";
import { chordText } from "../services/platform";
import { keyHints, setKeyHints } from "../services/settings";
import { usageAttrs } from "../services/usage";

export interface KeyHint {
  keys: string[];
  label: string;
}

// the space between two hints, and between the last shown and the "more" button (gap-x-5)
const hintGap = 20;

// How many hints, from the first, the row shows in `room` px: all when they fit, else as many as
// leave room for the button that lists the rest. Unmeasured (null) widths show them all.
export function hintsThatFit(widths: readonly number[] | null, room: number | null, moreWidth: number): number {
  if (widths === null || room === null) return widths?.length ?? Number.MAX_SAFE_INTEGER;
  const span = (count: number) => widths.slice(0, count).reduce((sum, w) => sum + w, 0) + Math.max(0, count - 1) * hintGap;
  if (span(widths.length) <= room) return widths.length;
  let count = widths.length - 1;
  while (count > 0 && span(count) + hintGap + moreWidth > room) count--;
  return count;
}

const kbdClass = "rounded-sm border border-border-soft bg-surface-2 px-1.5 py-px font-sans text-caption text-text-2";
const hintClass = "flex h-8 items-center gap-1.5 whitespace-nowrap text-footnote text-text-3";
const moreClass =
  "flex h-6 shrink-0 items-center rounded-md px-1.5 text-footnote whitespace-nowrap text-text-2 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]";

function Hint({ hint, measure = false }: { hint: KeyHint; measure?: boolean }) {
  // the measuring copy draws its keys as spans, so that only the shown hints hold kbd elements
  const Key = measure ? "span" : "kbd";
  return (
    <span data-key-hint={measure ? undefined : ""} className={hintClass}>
      {hint.keys.map((chord) => (
        <Key key={chord} className={kbdClass}>
          {chordText(chord)}
        </Key>
      ))}
      {hint.label}
    </span>
  );
}

const moreText = (count: number) => `${count} more`;

export function KeyHints({ hints, style, keepRoom = false }: { hints: KeyHint[]; style?: CSSProperties; keepRoom?: boolean }) {
  const on = keyHints.use();
  if (!on || (hints.length === 0 && !keepRoom)) return null;
  return <HintsRow hints={hints} style={style} />;
}

// The hints that fit in one row, whole, and a button listing every hint when some do not fit.
function HintsRow({ hints, style }: { hints: KeyHint[]; style?: CSSProperties }) {
  const [measureRoom, room] = useWidth();
  // the measuring copy changes its width when the hints or the font change
  const [measureCopy, copyWidth] = useWidth();
  const copy = useRef<HTMLDivElement | null>(null);
  const [widths, setWidths] = useState<{ hints: number[]; more: number } | null>(null);
  const texts = hints.map((h) => `${h.keys.join(" ")} ${h.label}`).join("\n");
  useEffect(() => {
    // measured once the observer has seen the copy laid out: measuring in the commit would lay
    // out the whole new screen there and then, and again after it
    if (copyWidth === null) return;
    const items = [...(copy.current?.children ?? [])].map((item) => (item as HTMLElement).offsetWidth);
    const more = items.pop() ?? 0;
    // an undrawn row (jsdom, a hidden screen) measures nothing and shows every hint
    setWidths(items.some((w) => w > 0) ? { hints: items, more } : null);
  }, [texts, copyWidth]);
  const count = Math.min(hints.length, hintsThatFit(widths?.hints ?? null, room, widths?.more ?? 0));
  const rest = hints.length - count;
  return (
    <div
      ref={measureRoom}
      data-key-hints=""
      style={style}
      className="relative flex h-8 shrink-0 items-center justify-center gap-x-5 overflow-hidden border-t border-border-soft px-10"
    >
      {/* Should a measure be off, hints that do not fit wrap onto hidden rows: whole hints drop, none is cut. */}
      <div
        data-drops-overflow=""
        className="flex h-8 min-w-0 flex-wrap items-center justify-center gap-x-5 overflow-hidden whitespace-nowrap"
      >
        {hints.slice(0, count).map((hint) => (
          <Hint key={hint.label} hint={hint} />
        ))}
      </div>
      {rest > 0 ? (
        <Popover>
          <PopoverTrigger
            className={moreClass}
            aria-label={`${moreText(rest)} keyboard shortcuts`}
            {...usageAttrs("key-hints.more")}
          >
            {moreText(rest)}
          </PopoverTrigger>
          <PopoverContent side="top" className="w-auto gap-0 py-1" data-keeps-screen-keys="">
            <ul aria-label="Keyboard shortcuts" className="m-0 list-none p-0">
              {hints.map((hint) => (
                <li key={hint.label}>
                  <Hint hint={hint} />
                </li>
              ))}
            </ul>
          </PopoverContent>
        </Popover>
      ) : null}
      <div
        ref={(element) => {
          copy.current = element;
          measureCopy(element);
        }}
        aria-hidden
        data-key-hint-measure=""
        className="invisible absolute top-0 left-0 flex w-max"
      >
        {hints.map((hint) => (
          <Hint key={hint.label} hint={hint} measure />
        ))}
        <span className={moreClass}>{moreText(hints.length)}</span>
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
