// The Chords view: the chord picker over the timeline, and the shown chord in the panel.
import { useEffect, useMemo, useRef, useState } from "react";
import type { Block } from "../../bridge/records";
import { leaveField } from "../../kit/focus-return";
import type { KeyHint } from "../../kit/key-hints";
import { screenTakesKey } from "../../kit/screen-keys";
import { logicalModifiers } from "../../services/platform";
import { recordControlUse, recordOption } from "../../services/usage";
import {
  canonicalEntry,
  chordEntryById,
  chordGroups,
  entriesUpTo,
  type ChordTier,
  type ShownChord,
} from "../../theory/chordCatalogue";
import { rootNames } from "../../theory/notes";
import { voicingIndexOf } from "../../theory/progressions";
import { voicingsFor } from "../../theory/voicings";
import { focusKind, isScreenKey } from "../../widgets/transportBar";
import { soundingTuning } from "../playback";
import { ChordPanel, play } from "./ChordPanel";
import { TuningAndCapo, useColumnFold, ViewSwitch } from "./controls";
import { ChordPickerBody, gridMove } from "../../widgets/chordPicker";
import { chooseVoicing, chordsScreen, patchChordsScreen, voicingChoice } from "./screenState";
import { panelVoicing, shownOf, tileIdOf } from "./shownChord";
import { beginChordDrag, placeChord, TimelineSection } from "../../widgets/timeline";

// The chord grid keeps room for a row of diagrams and a little of the next before the timeline
// under it gives way.
const gridLeast = 210;

// The height the picker needs above and around its grid: the section's height less the grid's.
function usePickerChrome(section: React.RefObject<HTMLElement | null>): number | null {
  const [chrome, setChrome] = useState<number | null>(null);
  useEffect(() => {
    const box = section.current;
    const area = box?.querySelector<HTMLElement>("[data-chord-area]");
    if (!box || !area || typeof ResizeObserver === "undefined") return;
    const measure = () => setChrome(box.clientHeight - area.clientHeight);
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    observer.observe(area);
    return () => observer.disconnect();
  }, [section]);
  return chrome;
}

/** The browsing grid's tiles in order, and the size of each group, as the picker lays them out. */
export function gridTiles(tier: ChordTier, root: string): { ids: string[]; sizes: number[] } {
  const entries = entriesUpTo(tier).filter((e) => root === "all" || e.root === root);
  const ids: string[] = [];
  const sizes: number[] = [];
  for (const { group } of chordGroups) {
    const inGroup = entries.filter((e) => e.kind.group === group);
    if (inGroup.length === 0) continue;
    sizes.push(inGroup.length);
    ids.push(...inGroup.map((e) => e.id));
  }
  return { ids, sizes };
}

/** The outlined tile: the chord under its own root name when the grid lists that name, else its canonical tile. */
export function currentTile(shown: ShownChord): string {
  const listed = (rootNames as readonly string[]).includes(shown.chord.spelling);
  if (!listed) return tileIdOf(shown);
  return shown.bass === undefined ? shown.chord.id : `${shown.chord.id}/${shown.bass}`;
}

// Counts the tiles in the first row of the current tile's group.
function columnsOf(container: HTMLElement | null): number {
  let tile = container?.querySelector<HTMLElement>('[aria-current="true"]') ?? null;
  while (tile?.parentElement && tile.parentElement.children.length === 1 && tile.parentElement !== container)
    tile = tile.parentElement;
  const row = tile?.parentElement ? [...tile.parentElement.children] : [];
  const top = (row[0] as HTMLElement | undefined)?.offsetTop;
  const columns = row.filter((el) => (el as HTMLElement).offsetTop === top).length;
  return Math.max(1, columns);
}

export function showChord(shown: ShownChord, strum: boolean, frets?: readonly (number | null)[]): void {
  patchChordsScreen({ chord: shown.chord.id, bass: shown.bass ?? null });
  const sounding = soundingTuning.get();
  const list = voicingsFor(shown.chord, sounding, shown.bass);
  const index = voicingIndexOf(list, frets);
  const { showing } = panelVoicing(shown, sounding, null);
  chooseVoicing(showing, index);
  if (strum) play(list[index], "strum");
}

function showBlock(block: Block, strum: boolean): void {
  const entry = chordEntryById(block.chord);
  if (!entry) return;
  const chord = canonicalEntry(entry);
  showChord(block.bass === null ? { chord } : { chord, bass: block.bass }, strum, block.frets);
}

export function ChordsView() {
  const state = chordsScreen.use();
  const sounding = soundingTuning.use();
  const choice = voicingChoice.use();
  const [query, setQuery] = useState("");
  const search = useRef<HTMLInputElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLElement>(null);
  const [measure, fold] = useColumnFold();
  const chrome = usePickerChrome(picker);
  const shown = shownOf(state.chord, state.bass);
  const shape = panelVoicing(shown, sounding, choice);
  const tiles = useMemo(() => gridTiles(state.tier, state.root), [state.tier, state.root]);

  const latest = useRef({ shown, shape, query, tiles });
  useEffect(() => {
    latest.current = { shown, shape, query, tiles };
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const keys = logicalModifiers(event);
      const { shown, shape, query, tiles } = latest.current;
      if (keys.meta && !keys.alt && !keys.shift && event.key.toLowerCase() === "f") {
        if (!isScreenKey({ metaKey: false, ctrlKey: false, altKey: false })) return;
        event.preventDefault();
        search.current?.focus();
        search.current?.select();
        return;
      }
      if (focusKind(event) === "text") {
        const field = event.target as HTMLInputElement;
        if (event.key === "Escape" && field === search.current && query !== "") {
          event.preventDefault();
          recordControlUse("chords.search", "shortcut", { option: "clear" });
          setQuery("");
        } else if (event.key === "Escape" && field === search.current) leaveField(field);
        return;
      }
      if (keys.meta || keys.ctrl || event.shiftKey) return;
      if (!screenTakesKey(event)) return;
      const arrow =
        event.key === "ArrowLeft" || event.key === "ArrowRight" || event.key === "ArrowUp" || event.key === "ArrowDown";
      if (!arrow) return;
      if (keys.alt) {
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        event.preventDefault();
        if (!shape.list.length) return;
        const next = Math.min(shape.list.length - 1, Math.max(0, shape.index + (event.key === "ArrowRight" ? 1 : -1)));
        recordControlUse("chords.voicing", "shortcut");
        chooseVoicing(shape.showing, next);
        play(shape.list[next], "strum");
        return;
      }
      if (query.trim() !== "") return;
      event.preventDefault();
      const at = shown ? tiles.ids.indexOf(canonicalEntry(shown.chord).id) : -1;
      const next = gridMove(at, tiles.sizes, columnsOf(grid.current), event.key);
      if (next === undefined || next === at) return;
      const entry = chordEntryById(tiles.ids[next]!);
      if (!entry) return;
      recordOption("chords.pick", "shortcut", entry.id);
      showChord({ chord: entry }, false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const hostHints: KeyHint[] = [
    { keys: ["←", "→", "↑", "↓"], label: "chord" },
    { keys: ["S"], label: "strum" },
    { keys: ["A"], label: "arpeggio" },
    { keys: ["Option+←", "Option+→"], label: "voicing" },
    { keys: ["Command+F"], label: "search" },
  ];

  // The timeline spans the picker and the panel, as on the Scales screen, so that a small window
  // keeps room for the grid.
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div ref={measure} className="flex min-h-0 flex-1">
        <section ref={picker} aria-label="Chords" className="flex min-w-0 flex-1 flex-col gap-4 p-6">
          <div ref={grid} className="flex min-h-0 flex-1 flex-col">
            <ChordPickerBody
              tier={state.tier}
              onTier={(tier) => patchChordsScreen({ tier })}
              root={state.root}
              onRoot={(root) => patchChordsScreen({ root })}
              query={query}
              onQuery={setQuery}
              allowBass
              current={shown ? currentTile(shown) : null}
              onPick={(chordId, bass) => {
                const picked = shownOf(chordId, bass);
                if (picked) showChord(picked, true);
              }}
              onTilePress={(event, tile) =>
                beginChordDrag(event, { chord: tile.chord.id, bass: tile.bass ?? null, name: tile.name })
              }
              onTilePlace={(tile) => placeChord({ chord: tile.chord.id, bass: tile.bass ?? null, name: tile.name })}
              onTileMove={(chordId, bass) => {
                const moved = shownOf(chordId, bass);
                if (!moved) return;
                recordOption("chords.pick", "shortcut", chordId);
                showChord(moved, false);
              }}
              leading={<ViewSwitch view="chords" />}
              beforeRoots={<TuningAndCapo />}
              navigation="side"
              tuning={sounding}
              searchRef={search}
            />
          </div>
        </section>
        <ChordPanel shown={shown} shape={shape} fold={fold} onShow={(next) => showChord(next, true)} />
      </div>
      <TimelineSection
        kind="chords"
        hostHints={hostHints}
        onStrum={() => play(latest.current.shape.voicing, "strum")}
        onArpeggio={() => play(latest.current.shape.voicing, "arpeggio")}
        onBlockSelect={(block) => showBlock(block, true)}
        onBlockPlace={(block) => showBlock(block, false)}
        contentMin={chrome === null ? undefined : chrome + gridLeast}
        className="shrink-0 border-t border-border-soft"
      />
    </div>
  );
}
