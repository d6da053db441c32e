// One chord as a tile: a medium diagram of its first voicing on a tuning, named with its bass.
import { memo, useEffect, useMemo, useState, type Ref } from "react";
import { classNames } from "../../kit/classNames";
import { screenTakesKey } from "../../kit/screen-keys";
import { usageAttrs } from "../../services/usage";
import { displayName, type ChordEntry, type ShownChord } from "../../theory/chordCatalogue";
import { voicingsFor, type VoicingTuning } from "../../theory/voicings";
import { ChordDiagram, chordTileId, diagramWidth } from "../chordDiagram";

export interface PickedTile {
  chord: ChordEntry;
  bass: number | undefined;
  name: string;
}

// Tiles draw their diagram once near the visible part of the grid: a whole level at once is
// hundreds of voicing searches.
function useNearView(area: React.RefObject<HTMLElement | null> | undefined): [Ref<HTMLButtonElement>, boolean] {
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  const [element, setElement] = useState<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (near || !element) return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), {
      root: area?.current ?? null,
      rootMargin: "300px 0px",
    });
    observer.observe(element);
    return () => observer.disconnect?.();
  }, [near, element, area]);
  return [setElement, near];
}

export interface ChordTileProps {
  shown: ShownChord;
  tuning: VoicingTuning;
  onPick: (chordId: string, bass: number | undefined) => void;
  onTilePress?: (event: React.PointerEvent, tile: PickedTile) => void;
  /** Enter on the tile the keyboard brought the focus to: the host places its chord (on the timeline). */
  onPlace?: (tile: PickedTile) => void;
  outlined?: boolean;
  /** The usage control and option a click records; the picker's pick by default. */
  usage?: [string, string];
  /** The scrolled area the tile lies in, when not the window. */
  area?: React.RefObject<HTMLElement | null>;
  index?: number;
  tabbable?: boolean;
  onFocusTile?: (index: number) => void;
}

export const ChordTile = memo(function ChordTile({
  shown,
  tuning,
  onPick,
  onTilePress,
  onPlace,
  outlined = false,
  usage,
  area,
  index,
  tabbable = true,
  onFocusTile,
}: ChordTileProps) {
  const [ref, near] = useNearView(area);
  const name = displayName(shown);
  const voicing = useMemo(
    () => (near ? (voicingsFor(shown.chord, tuning, shown.bass)[0] ?? null) : undefined),
    [near, shown, tuning],
  );
  const width = diagramWidth("medium", tuning.strings.length);
  return (
    <button
      ref={ref}
      type="button"
      aria-label={name}
      aria-current={outlined ? "true" : undefined}
      tabIndex={tabbable ? 0 : -1}
      data-tile={chordTileId(shown.chord.id, shown.bass)}
      data-index={index}
      className={classNames(
        "flex min-w-0 flex-col items-center rounded-lg border px-1 pt-2 pb-1.5 outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
        outlined ? "border-brand bg-brand-soft" : "border-transparent",
      )}
      {...(usage ? usageAttrs(usage[0], usage[1]) : usageAttrs("chords.pick", shown.chord.id))}
      onFocus={() => index !== undefined && onFocusTile?.(index)}
      onClick={() => onPick(shown.chord.id, shown.bass)}
      onKeyDown={(event) => {
        // after a click on the tile Enter is the screen's again (stop), as for every control
        if (!onPlace || event.key !== "Enter" || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
        if (event.repeat || screenTakesKey(event.nativeEvent)) return;
        event.preventDefault();
        event.stopPropagation();
        onPlace({ chord: shown.chord, bass: shown.bass, name });
      }}
      onPointerDown={(event) => {
        if (event.button === 0) onTilePress?.(event, { chord: shown.chord, bass: shown.bass, name });
      }}
    >
      {voicing === undefined ? (
        <span aria-hidden className="block" style={{ width, height: Math.round(width * 0.75) + 38 }} />
      ) : (
        <ChordDiagram
          entry={shown.chord}
          shape={voicing}
          name={name}
          size="medium"
          showName
          roomForSecondName
          strings={tuning.strings.length}
        />
      )}
    </button>
  );
});
