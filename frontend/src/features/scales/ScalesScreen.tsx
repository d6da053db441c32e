// The Scales screen: one scale on the reference tuning's fretboard, its positions, its chords, its
// comparison with the scale it comes from, and the catalogue in a side column.
import {
  ArrowDownIcon,
  ArrowUpIcon,
  PanelRightCloseIcon,
  PanelRightOpenIcon,
  PlayIcon,
  PlusIcon,
  SquareIcon,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../../kit/button";
import { caption } from "../../kit/cards";
import { Checkbox } from "../../kit/checkbox";
import { classNames } from "../../kit/classNames";
import { leaveField } from "../../kit/focus-return";
import type { KeyHint } from "../../kit/key-hints";
import { screenTakesKey } from "../../kit/screen-keys";
import { SearchField } from "../../kit/search-field";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../kit/select";
import { useSideColumns } from "../../kit/small-window";
import { LabelledTooltip } from "../../kit/tooltip";
import { logicalModifiers } from "../../services/platform";
import { createColumnStore } from "../../services/settings";
import { onOff, recordControlUse, recordOption, usageAttrs } from "../../services/usage";
import { blockVoicing } from "../../theory/progressions";
import { popularGroups, scaleNoteNames, scaleRootName, scaleTitle, type ScalePattern } from "../../theory/scales";
import { auditionNotes, holdReferenceSound, referenceTuning, soundingTuning, strumAudition } from "../playback";
import { focusKind, isScreenKey } from "../../widgets/transportBar";
import { ChordTile } from "../../widgets/chordPicker";
import { beginChordDrag, placeChord, progressionPlayer, TimelineSection, type TimelineBlock } from "../../widgets/timeline";
import { TuningMenu } from "../tunings";
import { Fretboard } from "../../widgets/Fretboard";
import { CapoMenu } from "../../widgets/CapoMenu";
import { positionCount, repeatFrets, scalePositions, type ShapeKind } from "../../theory/positions";
import { ScalePicker, chordScaleOf, comparison, numeralOfChord, scaleChords, scaleSearch } from "../../widgets/scalePicker";
import { addScaleAsExercise } from "./scaleExercise";
import {
  hearChord,
  hearNote,
  mergeScalesState,
  scalePatternOf,
  scalePlaying,
  scalesScreenState,
  setScalePattern,
  setScalePosition,
  setScaleRoot,
  setScalesTuning,
  setShapeKind,
  shapeKindOf,
  shapeSwitch,
  stopScale,
  tickScalePlaying,
  toggleScale,
} from "./scalesState";

export const scalesColumn = createColumnStore("quavelin.scalesColumn");

// Under this the centre folds the column: the neck, drawn to the centre's width, keeps its dots readable.
const centreMinWidth = 600;
const columnWidths = { width: 380, rail: 44 };
// The chords of the degree keep their heading above the timeline, and the centre scrolls to their
// tiles: keeping a row of tiles too left a 960x600 window's timeline only its ruler.
// The height the centre needs down to the end of the chords' heading row.
function useChordsTop(centre: React.RefObject<HTMLElement | null>): number | null {
  const [top, setTop] = useState<number | null>(null);
  useEffect(() => {
    const box = centre.current;
    const chords = box?.querySelector<HTMLElement>("[data-scale-chords]");
    if (!box || !chords || typeof ResizeObserver === "undefined") return;
    const heading = chords.firstElementChild instanceof HTMLElement ? chords.firstElementChild : chords;
    const measure = () =>
      setTop(chords.offsetTop - box.offsetTop + heading.offsetHeight + parseFloat(getComputedStyle(box).paddingBottom));
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    for (const child of box.children) observer.observe(child);
    return () => observer.disconnect();
  }, [centre]);
  return top;
}

// Selecting a timeline block hears the voicing it holds.
function hearBlock(block: TimelineBlock): void {
  const tuning = soundingTuning.get();
  const voicing = blockVoicing(block, tuning);
  scalePlaying.set(null);
  if (voicing) void auditionNotes(strumAudition(voicing.frets, tuning.strings), { ringOut: true });
}

const segmentClass =
  "h-7 min-w-7 rounded-md px-2 text-callout tabular-nums outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)] aria-pressed:bg-pressed aria-pressed:font-semibold aria-pressed:text-text";

function useScaleKeys(list: readonly ScalePattern[], hasChords: boolean, onSearch: () => void): void {
  const latest = useRef({ list, hasChords, onSearch });
  useEffect(() => {
    latest.current = { list, hasChords, onSearch };
  });
  useEffect(() => {
    const used = new Set<string>();
    const report = (control: string) => {
      if (used.has(control)) return;
      used.add(control);
      recordControlUse(control, "shortcut");
    };
    const onKey = (event: KeyboardEvent) => {
      const { list, hasChords, onSearch } = latest.current;
      const keys = logicalModifiers(event);
      const kind = focusKind(event);
      if (keys.meta && !keys.alt && !keys.shift && event.key.toLowerCase() === "f") {
        if (!isScreenKey({ metaKey: false, ctrlKey: false, altKey: false })) return;
        event.preventDefault();
        onSearch();
        return;
      }
      if (kind === "text") {
        const field = event.target as HTMLInputElement;
        if (event.key === "Escape" && field.getAttribute("aria-label") === "Search scales" && field.value === "")
          leaveField(field);
        return;
      }
      if (keys.meta || keys.ctrl) return;
      if (!screenTakesKey(event)) return;
      const arrow = event.key.startsWith("Arrow");
      if (arrow && kind === "slider") return;
      if (event.repeat && !arrow) return;
      const state = scalesScreenState.get();
      const pattern = scalePatternOf(state);
      if (keys.alt && (event.key === "ArrowLeft" || event.key === "ArrowRight")) {
        event.preventDefault();
        report("scales.root");
        setScaleRoot(state.root + (event.key === "ArrowRight" ? 1 : -1));
        return;
      }
      if (keys.alt || keys.shift) return;
      if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
        event.preventDefault();
        report("scales.position");
        const count = positionCount(pattern);
        const steps = [null, ...Array.from({ length: count }, (_, i) => i + 1)];
        const at = steps.indexOf(state.position);
        const next = steps[(at + (event.key === "ArrowRight" ? 1 : steps.length - 1)) % steps.length]!;
        setScalePosition(next);
      } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
        event.preventDefault();
        report("scales.pattern");
        const at = list.findIndex((p) => p.key === pattern.key);
        const next = at < 0 ? list[0] : list[(at + (event.key === "ArrowDown" ? 1 : list.length - 1)) % list.length];
        if (next) setScalePattern(next);
      } else if (/^[1-7]$/u.test(event.key) && hasChords) {
        report("scales.degree");
        mergeScalesState({ degree: Number(event.key) });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

function PlainSelect<T extends string>({
  label,
  value,
  items,
  usage,
  onChange,
  className,
  disabled,
}: {
  label: string;
  value: T;
  items: { value: T; label: string; disabled?: boolean }[];
  usage: string;
  onChange: (value: T) => void;
  className?: string;
  disabled?: boolean;
}) {
  return (
    <Select
      items={items}
      value={value}
      disabled={disabled}
      onValueChange={(next, details) => {
        if (details.reason === "none" || typeof next !== "string" || next === value) return;
        recordOption(usage, "menu", next);
        onChange(next as T);
      }}
    >
      <SelectTrigger aria-label={label} size="sm" className={className}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {items.map((item) => (
          <SelectItem key={item.value} value={item.value} disabled={item.disabled}>
            {item.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

export function ScalesScreen() {
  const state = scalesScreenState.use();
  const pattern = scalePatternOf(state);
  const reference = referenceTuning.use();
  const sounding = soundingTuning.use();
  const playing = scalePlaying.use() !== null;
  const [query, setQuery] = useState("");
  const [picking, setPicking] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  const centre = useRef<HTMLElement>(null);
  const contentMin = useChordsTop(centre);
  const railed = scalesColumn.use();
  const [openedAnyway, setOpenedAnyway] = useState(false);
  const [measure, [folded = false]] = useSideColumns(centreMinWidth, [{ ...columnWidths, railed, openedAnyway }]);
  const kind = shapeKindOf(state);
  const positions = useMemo(() => scalePositions(state.root, pattern, sounding), [state.root, pattern, sounding]);
  const switcher = shapeSwitch(pattern, positions, state.position, kind);
  const degrees = useMemo(() => scaleChords(state.root, pattern), [state.root, pattern]);
  const compared = useMemo(() => comparison(state.root, pattern), [state.root, pattern]);
  const found = useMemo(() => (query.trim() === "" ? null : scaleSearch(query)), [query]);
  const list = useMemo(() => (found ? found.map((f) => f.pattern) : popularGroups.flatMap((g) => g.patterns)), [found]);
  const chordScale = chordScaleOf(pattern);
  const degree = degrees[state.degree - 1];
  const repeat = repeatFrets(pattern);

  useEffect(() => {
    const release = holdReferenceSound();
    return () => {
      release();
      stopScale();
    };
  }, []);
  // frames only while a scale sounds, to see its end
  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function loop() {
      tickScalePlaying();
      frame = requestAnimationFrame(loop);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  useScaleKeys(list, degrees.length > 0, () => {
    scalesColumn.set(false);
    setOpenedAnyway(true);
    requestAnimationFrame(() => {
      search.current?.focus();
      search.current?.select();
    });
  });

  const count = positionCount(pattern);
  const rootItems = Array.from({ length: 12 }, (_, r) => ({ value: String(r), label: scaleRootName(r, pattern) }));
  const hints: KeyHint[] = [
    { keys: ["←", "→"], label: "position" },
    { keys: ["↑", "↓"], label: "scale" },
    { keys: ["Option+←", "Option+→"], label: "root" },
    ...(degrees.length ? [{ keys: ["1–7"], label: "degree" }] : []),
    { keys: ["Command+F"], label: "search" },
  ];

  return (
    <div data-screen="scales" className="relative flex h-full flex-col">
      <div ref={measure} className="flex min-h-0 flex-1">
        <section ref={centre} aria-label="Scales" className="flex min-w-0 flex-1 flex-col gap-5 overflow-y-auto p-6">
          <header className="flex flex-wrap items-center justify-between gap-3">
            <div className="flex items-center gap-4">
              <label className="flex items-center gap-2 text-callout text-text-3">
                Dots
                <PlainSelect
                  label="Dots"
                  value={state.labels}
                  usage="scales.dots"
                  items={[
                    { value: "degrees", label: "Degrees" },
                    { value: "notes", label: "Notes" },
                  ]}
                  onChange={(labels) => mergeScalesState({ labels })}
                />
              </label>
              <label className="flex items-center gap-2 text-callout">
                <Checkbox
                  checked={state.colours}
                  {...usageAttrs("scales.colours", onOff(!state.colours))}
                  onCheckedChange={(checked) => mergeScalesState({ colours: checked === true })}
                />
                Colour by degree
              </label>
            </div>
            <div className="flex flex-wrap items-center gap-2">
              {/* the tuning menu of the reference tools is 9 rem wide */}
              <div className="w-36">
                <TuningMenu tuning={reference} place="screens" onTuning={(t) => setScalesTuning(t.id)} hear={hearNote} />
              </div>
              <CapoMenu onChange={stopScale} />
              <label className="flex items-center gap-2 text-callout text-text-3">
                Root
                <PlainSelect
                  label="Root"
                  value={String(state.root)}
                  usage="scales.root"
                  items={rootItems}
                  onChange={(r) => setScaleRoot(Number(r))}
                  className="w-20"
                />
              </label>
            </div>
          </header>

          {/* the neck takes the centre's width: the column folds before its dots get too small to read */}
          <div className="shrink-0">
            <Fretboard
              root={state.root}
              pattern={pattern}
              tuning={sounding}
              named={reference}
              show={{ labels: state.labels, position: state.position, shape: kind, ringed: true, colours: state.colours }}
              onDot={hearNote}
            />
          </div>

          <div className="flex flex-wrap items-center gap-4" aria-label="Positions" role="group">
            <span className="text-callout text-text-3">Position</span>
            <div className="flex items-center gap-0.5 rounded-lg bg-surface p-0.5">
              {[null, ...Array.from({ length: count }, (_, i) => i + 1)].map((p) => (
                <button
                  key={p ?? "all"}
                  type="button"
                  aria-pressed={state.position === p}
                  className={segmentClass}
                  {...usageAttrs("scales.position", p === null ? "all" : String(p))}
                  onClick={() => setScalePosition(p)}
                >
                  {p === null ? "All" : p}
                </button>
              ))}
            </div>
            {repeat !== undefined && (
              <span className="text-callout text-text-3">
                {repeat === 1 ? "Repeats every fret" : `Repeats every ${repeat} frets`}
              </span>
            )}
            {switcher && (
              <label className="flex items-center gap-2 text-callout text-text-3">
                Shape
                <PlainSelect<ShapeKind>
                  label="Shape"
                  value={switcher.value}
                  usage="scales.shape"
                  items={[
                    { value: "box", label: "Box" },
                    { value: "per-string", label: `${switcher.tonesAString} per string`, disabled: switcher.perStringDisabled },
                  ]}
                  onChange={setShapeKind}
                  disabled={switcher.disabled}
                />
              </label>
            )}
            <Button
              variant="secondary"
              size="sm"
              className="ml-auto"
              {...usageAttrs("scales.preview", playing ? "off" : "on")}
              onClick={toggleScale}
            >
              {playing ? <SquareIcon className="size-3.5" /> : <PlayIcon className="size-3.5" />}
              {playing ? "Stop Scale" : "Play Scale"}
            </Button>
          </div>

          <section aria-label="Chords" data-scale-chords="" className="flex flex-col gap-3">
            <div className="flex items-center gap-3">
              <h2 className={classNames("m-0", caption)}>
                {degrees.length === 0 || chordScale === pattern
                  ? "Chords"
                  : `Chords of ${scaleRootName(state.root, pattern)} ${chordScale!.name}`}
              </h2>
              {degrees.length > 0 && (
                <PlainSelect
                  label="Degree"
                  value={String(state.degree)}
                  usage="scales.degree"
                  items={degrees.map((d) => ({ value: String(d.degree), label: d.numeral }))}
                  onChange={(d) => mergeScalesState({ degree: Number(d) })}
                />
              )}
            </div>
            {degrees.length === 0 ? (
              <p className="m-0 text-callout text-text-3">{pattern.name} has no chords of its own.</p>
            ) : degree && degree.chords.length === 0 ? (
              <p className="m-0 text-callout text-text-3">No chord stands on {degree.numeral}.</p>
            ) : (
              <ul className="m-0 flex list-none flex-wrap gap-1 p-0">
                {degree?.chords.map((chord) => (
                  <li key={chord.id}>
                    <ChordTile
                      shown={{ chord }}
                      tuning={sounding}
                      usage={["scales.chord", chord.id]}
                      onTilePress={(event) => beginChordDrag(event, { chord: chord.id, bass: null, name: chord.name })}
                      onPlace={() => placeChord({ chord: chord.id, bass: null, name: chord.name })}
                      onPick={() => {
                        if (!progressionPlayer.sounding()) hearChord(chord, sounding);
                      }}
                    />
                  </li>
                ))}
              </ul>
            )}
          </section>
        </section>
        <ScalesColumn
          pattern={pattern}
          root={state.root}
          compared={compared}
          query={query}
          onQuery={setQuery}
          found={found}
          searchRef={search}
          onAll={() => setPicking(true)}
          folded={folded}
          onUnfold={() => {
            scalesColumn.set(false);
            setOpenedAnyway(true);
          }}
        />
      </div>
      <TimelineSection
        kind="scales"
        hostHints={hints}
        blockLabel={(block) => numeralOfChord(degrees, block.chord)}
        onBlockSelect={hearBlock}
        contentMin={contentMin ?? undefined}
        className="shrink-0 border-t border-border-soft"
      />
      {picking && (
        <ScalePicker
          open
          inUse={pattern}
          onClose={() => setPicking(false)}
          onPick={(p) => {
            setPicking(false);
            setScalePattern(p);
          }}
        />
      )}
    </div>
  );
}

const railButton =
  "flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]";

function ScalesColumn({
  pattern,
  root,
  compared,
  query,
  onQuery,
  found,
  searchRef,
  onAll,
  folded,
  onUnfold,
}: {
  pattern: ScalePattern;
  root: number;
  compared: ReturnType<typeof comparison>;
  query: string;
  onQuery: (query: string) => void;
  found: ReturnType<typeof scaleSearch> | null;
  searchRef: React.RefObject<HTMLInputElement | null>;
  onAll: () => void;
  folded: boolean;
  onUnfold: () => void;
}) {
  const railed = scalesColumn.use() || folded;
  const listRef = useRef<HTMLDivElement>(null);
  const browsing = found === null;
  useEffect(() => {
    listRef.current?.querySelector('[aria-current="true"]')?.scrollIntoView({ block: "nearest" });
  }, [pattern, browsing]);

  if (railed)
    return (
      <aside aria-label="Scale" className="flex w-11 shrink-0 flex-col items-center gap-3 border-l border-border-soft py-3">
        <LabelledTooltip label="Expand Scale" side="left">
          <button
            type="button"
            aria-label="Expand Scale"
            {...usageAttrs("column.right", "expand")}
            className={railButton}
            onClick={() => (folded ? onUnfold() : scalesColumn.set(false))}
          >
            <PanelRightOpenIcon className="size-4" />
          </button>
        </LabelledTooltip>
        <span className={classNames(caption, "[writing-mode:vertical-rl]")}>Scale</span>
      </aside>
    );

  const title = scaleTitle(root, pattern);
  const names = scaleNoteNames(root, pattern);
  const row = (p: ScalePattern, category?: string) => (
    <li key={p.key}>
      <button
        type="button"
        aria-current={p.key === pattern.key ? "true" : undefined}
        className={classNames(
          "flex w-full items-baseline justify-between gap-3 rounded-md px-2 py-1.5 text-left text-body outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
          p.key === pattern.key && "bg-pressed font-semibold",
        )}
        {...usageAttrs("scales.pattern", p.id)}
        onClick={() => setScalePattern(p)}
      >
        <span className="truncate" title={p.name}>
          {p.name}
        </span>
        {category && <span className="shrink-0 text-callout text-text-3">{category}</span>}
      </button>
    </li>
  );

  return (
    <aside aria-label="Scale" className="flex w-[380px] shrink-0 flex-col border-l border-border-soft">
      <header className="flex h-12 shrink-0 items-center justify-between gap-2 pr-2 pl-4">
        <h2 className="m-0 text-heading font-semibold">Scale</h2>
        <LabelledTooltip label="Collapse Scale" side="left">
          <button
            type="button"
            aria-label="Collapse Scale"
            {...usageAttrs("column.right", "collapse")}
            className={railButton}
            onClick={() => scalesColumn.set(true)}
          >
            <PanelRightCloseIcon className="size-4" />
          </button>
        </LabelledTooltip>
      </header>
      <section aria-label="The scale" className="flex shrink-0 flex-col gap-2 px-4 pb-3">
        <h3 className="m-0 truncate text-title font-semibold" title={title}>
          {title}
        </h3>
        {compared ? (
          <>
            <p className="m-0 text-callout text-text-2">{compared.sentence}</p>
            <table aria-label="Comparison" className="border-collapse text-center text-callout tabular-nums">
              <tbody>
                {(["shown", "base"] as const).map((which) => (
                  <tr key={which}>
                    <th scope="row" className="pr-2 text-left font-medium text-text-3">
                      {which === "shown" ? compared.shownName : compared.baseName}
                    </th>
                    {compared.columns.map((c, i) => {
                      const tone = c[which];
                      const marked = c.moved !== 0 || (c.shown !== undefined && c.base === undefined);
                      return (
                        <td key={i} className={classNames("px-1 py-0.5", marked && "bg-brand-soft text-text")}>
                          {tone ? (
                            <span className="flex flex-col items-center leading-tight">
                              <span className="text-caption text-text-3">{tone.degree}</span>
                              <span className="flex items-center">
                                {tone.note}
                                {which === "shown" && c.moved < 0 && <ArrowDownIcon aria-label="lowered" className="size-3" />}
                                {which === "shown" && c.moved > 0 && <ArrowUpIcon aria-label="raised" className="size-3" />}
                                {which === "shown" && c.base === undefined && <PlusIcon aria-label="added" className="size-3" />}
                              </span>
                            </span>
                          ) : null}
                        </td>
                      );
                    })}
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        ) : (
          <ul aria-label="Tones" className="m-0 flex list-none flex-wrap gap-3 p-0 text-callout tabular-nums">
            {pattern.degrees.map((d, i) => (
              <li key={i} className="flex flex-col items-center leading-tight">
                <span className="text-caption text-text-3">{d}</span>
                <span>{names[i]}</span>
              </li>
            ))}
          </ul>
        )}
        <Button
          variant="outline"
          size="sm"
          className="self-start"
          {...usageAttrs("scales.add-exercise")}
          onClick={addScaleAsExercise}
        >
          Add Scale as Exercise…
        </Button>
      </section>
      <div className="flex shrink-0 flex-col gap-2 px-3 pb-2">
        <SearchField value={query} onChange={onQuery} label="Search scales" usage="scales.search" inputRef={searchRef} />
        <Button variant="outline" size="sm" {...usageAttrs("scales.all-scales")} onClick={onAll}>
          All Scales…
        </Button>
      </div>
      <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto px-2 pb-4">
        {found === null ? (
          popularGroups.map((g) => (
            <section key={g.group} aria-label={g.label} className="pt-3">
              <h3 className={classNames("m-0 px-2 pb-1", caption)}>{g.label}</h3>
              <ul className="m-0 list-none p-0">{g.patterns.map((p) => row(p))}</ul>
            </section>
          ))
        ) : found.length === 0 ? (
          <p className="m-0 px-2 pt-6 text-center text-callout text-text-3">No scales match “{query.trim()}”.</p>
        ) : (
          <ul aria-label="Scales found" className="m-0 list-none p-0 pt-2">
            {found.map((f) => row(f.pattern, f.category?.name))}
          </ul>
        )}
      </div>
    </aside>
  );
}
