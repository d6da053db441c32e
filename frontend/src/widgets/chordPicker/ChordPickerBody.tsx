// The chord picker: level, search and root over a grid of chord tiles grouped by kind, with pills
// or a side list that follow the scrolled grid. The chords screen and the "Pick a Chord" dialog host it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type Ref } from "react";
import { classNames } from "../../kit/classNames";
import { SearchField } from "../../kit/search-field";
import { scrollIntoViewWithin } from "../../kit/scroll";
import { usageAttrs } from "../../services/usage";
import { chordTiers, type ChordTier } from "../../theory/chordCatalogue";
import { rootNames } from "../../theory/notes";
import type { VoicingTuning } from "../../theory/voicings";
import { chordTileId, tileColumnWidth, type ChordTileId } from "../chordDiagram";
import { ChordTile, type PickedTile } from "./ChordTile";
import { chordPickerGroups, type PickerGroup, type PickerRoot } from "./chordSearch";
import { followedGroup, gridMove } from "./gridMove";

export interface ChordPickerBodyProps {
  tier: ChordTier;
  onTier: (tier: ChordTier) => void;
  root: PickerRoot;
  /** Left out, there is no root switch. */
  onRoot?: (root: PickerRoot) => void;
  query: string;
  onQuery: (query: string) => void;
  allowBass: boolean;
  current: ChordTileId | null;
  onPick: (chordId: string, bass: number | undefined) => void;
  /** A tile's primary-button press, so that the host can start dragging it. */
  onTilePress?: (event: React.PointerEvent, tile: PickedTile) => void;
  /** Enter on a focused tile (see ChordTile's `onPlace`). */
  onTilePlace?: (tile: PickedTile) => void;
  /** The arrows moved the focus to this tile: the host may show its chord. */
  onTileMove?: (chordId: string, bass: number | undefined) => void;
  leading?: ReactNode;
  beforeRoots?: ReactNode;
  navigation: "pills" | "side";
  tuning: VoicingTuning;
  searchRef?: Ref<HTMLInputElement>;
  className?: string;
}

const tierColours: Record<ChordTier, string> = {
  beginner: "var(--good)",
  intermediate: "var(--blue)",
  advanced: "var(--purple)",
};

const segmentClass =
  "inline-flex h-7 min-w-7 items-center justify-center gap-1.5 rounded-md px-2 text-callout text-text-2 outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)] aria-pressed:bg-pressed aria-pressed:font-semibold aria-pressed:text-text";

function LevelBars({ level, colour }: { level: number; colour: string | undefined }) {
  return (
    <svg aria-hidden width="12" height="12" viewBox="0 0 12 12" className="shrink-0">
      {[0, 1, 2].map((i) => (
        <rect
          key={i}
          x={1 + i * 4}
          y={8 - i * 3}
          width="2.5"
          height={3 + i * 3}
          rx="0.8"
          fill={i < level ? (colour ?? "currentColor") : "currentColor"}
          opacity={i < level ? 1 : 0.25}
        />
      ))}
    </svg>
  );
}

function LevelSwitch({ tier, onTier }: { tier: ChordTier; onTier: (tier: ChordTier) => void }) {
  return (
    <div role="group" aria-label="Level" className="flex items-center gap-0.5 rounded-lg bg-surface p-0.5">
      {chordTiers.map((t, i) => {
        const chosen = t.tier === tier;
        return (
          <button
            key={t.tier}
            type="button"
            aria-pressed={chosen}
            className={segmentClass}
            style={chosen ? { color: tierColours[t.tier] } : undefined}
            {...usageAttrs("chords.level", t.tier)}
            onClick={() => onTier(t.tier)}
          >
            <LevelBars level={i + 1} colour={chosen ? tierColours[t.tier] : undefined} />
            {t.name}
          </button>
        );
      })}
    </div>
  );
}

function RootSwitch({ root, onRoot }: { root: PickerRoot; onRoot: (root: PickerRoot) => void }) {
  return (
    <div role="group" aria-label="Root" className="flex flex-wrap items-center gap-0.5 rounded-lg bg-surface p-0.5">
      {(["all", ...rootNames] as PickerRoot[]).map((r) => (
        <button
          key={r}
          type="button"
          aria-pressed={r === root}
          className={segmentClass}
          {...usageAttrs("chords.root", r)}
          onClick={() => onRoot(r)}
        >
          {r === "all" ? "All" : r}
        </button>
      ))}
    </div>
  );
}

/** The number of tiles in the first row of a group's grid, as laid out. */
function columnsOf(grid: HTMLElement | null): number {
  const tiles = grid ? [...grid.querySelectorAll<HTMLElement>("[data-tile]")] : [];
  if (tiles.length === 0) return 1;
  const top = tiles[0]!.offsetTop;
  const inRow = tiles.findIndex((t) => t.offsetTop !== top);
  return inRow < 0 ? tiles.length : inRow;
}

export function ChordPickerBody({
  tier,
  onTier,
  root,
  onRoot,
  query,
  onQuery,
  allowBass,
  current,
  onPick,
  onTilePress,
  onTilePlace,
  onTileMove,
  leading,
  beforeRoots,
  navigation,
  tuning,
  searchRef,
  className,
}: ChordPickerBodyProps) {
  const { searching, groups, reason } = useMemo(
    () => chordPickerGroups(tier, root, query, allowBass),
    [tier, root, query, allowBass],
  );
  const area = useRef<HTMLDivElement>(null);
  const headings = useRef<(HTMLElement | null)[]>([]);
  const [place, setPlace] = useState({ groups, group: 0, focus: -1 });
  // A new level, root or query starts at the first group.
  if (place.groups !== groups) setPlace({ groups, group: 0, focus: -1 });
  const group = place.group;
  const setGroup = (i: number) => setPlace((p) => (p.group === i ? p : { ...p, group: i }));
  const setFocusIndex = useCallback((i: number) => setPlace((p) => (p.focus === i ? p : { ...p, focus: i })), []);
  const held = useRef(false);
  const tiles = useMemo(() => {
    let index = 0;
    return groups.map((g: PickerGroup) =>
      g.chords.map((shown) => ({ shown, index: index++, tileId: chordTileId(shown.chord.id, shown.bass) })),
    );
  }, [groups]);
  const flat = useMemo(() => tiles.flat(), [tiles]);
  const currentIndex = flat.findIndex((t) => t.tileId === current);
  const focusIndex = place.focus;
  const tabIndex = focusIndex >= 0 && focusIndex < flat.length ? focusIndex : Math.max(0, currentIndex);

  // ... and the grid at its top.
  useLayoutEffect(() => {
    held.current = false;
    if (area.current) area.current.scrollTop = 0;
  }, [groups]);

  useEffect(() => {
    const box = area.current;
    const tile = [...(box?.querySelectorAll<HTMLElement>("[data-tile]") ?? [])].find((t) => t.dataset.tile === current);
    if (box && tile) scrollIntoViewWithin(box, tile);
  }, [current, groups]);

  const follow = () => {
    const box = area.current;
    if (!box || held.current) return;
    const top = box.getBoundingClientRect().top;
    const tops = groups.map((_, i) => (headings.current[i]?.getBoundingClientRect().top ?? 0) - top);
    const atEnd = box.scrollTop > 0 && box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
    const next = followedGroup(tops, atEnd);
    if (next >= 0) setGroup(next);
  };
  const release = () => {
    held.current = false;
  };
  const goToGroup = (i: number) => {
    const box = area.current;
    const heading = headings.current[i];
    setGroup(i);
    held.current = true;
    if (box && heading) {
      const top = heading.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
      if (typeof box.scrollTo === "function") box.scrollTo({ top, behavior: navigation === "pills" ? "instant" : "smooth" });
      else box.scrollTop = top;
    }
  };

  const onGridKey = (event: React.KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (!["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"].includes(event.key)) return;
    const from = Number((event.target as HTMLElement).closest("[data-index]")?.getAttribute("data-index"));
    if (!Number.isInteger(from)) return;
    const columns = columnsOf(area.current?.querySelector("[data-chord-grid]") ?? null);
    const next = gridMove(
      from,
      tiles.map((t) => t.length),
      columns,
      event.key,
    );
    event.preventDefault();
    event.stopPropagation();
    release();
    if (next === undefined) return;
    setFocusIndex(next);
    area.current?.querySelector<HTMLElement>(`[data-index="${next}"]`)?.focus();
    const moved = flat[next];
    if (moved && next !== from) onTileMove?.(moved.shown.chord.id, moved.shown.bass);
  };

  const navigating = !searching && groups.length > 0;
  const columnWidth = tileColumnWidth(tuning.strings.length);

  return (
    <div className={classNames("flex min-h-0 flex-col gap-3", className)}>
      <div className="flex flex-wrap items-center gap-3">
        {leading}
        {searching ? null : <LevelSwitch tier={tier} onTier={onTier} />}
        <SearchField
          value={query}
          onChange={onQuery}
          label="Search chords"
          usage="chords.search"
          inputRef={searchRef}
          className="ml-auto w-56 max-w-full"
        />
      </div>
      {beforeRoots || (onRoot && !searching) ? (
        <div className="flex flex-wrap items-center gap-3">
          {beforeRoots}
          {onRoot && !searching ? <RootSwitch root={root} onRoot={onRoot} /> : null}
        </div>
      ) : null}
      {navigating && navigation === "pills" ? (
        <nav aria-label="Chord groups" className="flex flex-wrap gap-1">
          {groups.map((g, i) => (
            <button
              key={g.group}
              type="button"
              aria-current={i === group ? "true" : undefined}
              className={classNames(
                "h-7 rounded-full border px-3 text-callout outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]",
                i === group
                  ? "border-brand bg-brand-soft font-semibold text-text"
                  : "border-border-soft text-text-2 hover:bg-hover",
              )}
              {...usageAttrs("chords.group")}
              onClick={() => goToGroup(i)}
            >
              {g.short}
            </button>
          ))}
        </nav>
      ) : null}
      <div className="flex min-h-0 flex-1 gap-3">
        {navigating && navigation === "side" ? (
          <nav aria-label="Chord groups" className="flex w-44 shrink-0 flex-col gap-0.5 overflow-y-auto">
            {groups.map((g, i) => (
              <button
                key={g.group}
                type="button"
                aria-current={i === group ? "true" : undefined}
                className={classNames(
                  "rounded-md px-2.5 py-1.5 text-left text-body outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
                  i === group ? "bg-pressed font-semibold text-text" : "text-text-2",
                )}
                {...usageAttrs("chords.group")}
                onClick={() => goToGroup(i)}
              >
                {g.name}
              </button>
            ))}
          </nav>
        ) : null}
        <div
          ref={area}
          data-chord-area=""
          className="relative min-h-0 flex-1 overflow-y-auto pr-1"
          onScroll={follow}
          onWheel={release}
          onPointerDown={release}
          onTouchStart={release}
          onKeyDown={onGridKey}
        >
          {searching && reason ? <p className="m-0 mb-2 text-callout text-text-3">{reason}</p> : null}
          {searching && flat.length === 0 ? (
            <p className="m-0 text-callout text-text-3">No chords match “{query.trim()}”.</p>
          ) : null}
          {groups.map((g, gi) =>
            g.chords.length === 0 ? null : (
              <section key={g.group} aria-label={searching ? "Chords found" : g.name} className="mb-4">
                {searching ? null : (
                  <h3
                    ref={(el) => {
                      headings.current[gi] = el;
                    }}
                    className="m-0 mb-1 text-callout font-semibold text-text-3"
                  >
                    {g.name}
                  </h3>
                )}
                <div
                  data-chord-grid
                  className="grid gap-1"
                  style={{ gridTemplateColumns: `repeat(auto-fill, minmax(${columnWidth}px, 1fr))` }}
                >
                  {tiles[gi]!.map((t) => (
                    <ChordTile
                      key={t.tileId}
                      shown={t.shown}
                      index={t.index}
                      outlined={t.tileId === current}
                      tabbable={t.index === tabIndex}
                      tuning={tuning}
                      area={area}
                      onPick={onPick}
                      onTilePress={onTilePress}
                      onPlace={onTilePlace}
                      onFocusTile={setFocusIndex}
                    />
                  ))}
                </div>
              </section>
            ),
          )}
        </div>
      </div>
    </div>
  );
}
