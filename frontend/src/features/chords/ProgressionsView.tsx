// The Progressions view: the saved and built-in progressions with play buttons, the chosen one's
// key, chart and chords in the right column, and the progression player's transport.
import { useQuery } from "@tanstack/react-query";
import { PlayIcon, SquareIcon } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { libraryListError } from "../../bridge/query";
import type { Progression } from "../../bridge/records";
import { Button } from "../../kit/button";
import { caption } from "../../kit/cards";
import { classNames } from "../../kit/classNames";
import { KeyHints, type KeyHint } from "../../kit/key-hints";
import { screenTakesKey } from "../../kit/screen-keys";
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuSeparator, ContextMenuTrigger } from "../../kit/menu";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../kit/select";
import { keyOption, noUsage, onOff, recordControlUse, recordOption, usageAttrs } from "../../services/usage";
import { logicalModifiers } from "../../services/platform";
import {
  chartLines,
  distinctSpans,
  keyName,
  keysOf,
  progressionCatalogue,
  progressionGroups,
  progressionMode,
  songLine,
  spanAt,
  spanKey,
  spanName,
  spanVoicing,
  ticksPerBar,
  type CatalogueProgression,
  type ProgressionSequence,
} from "../../theory/progressions";
import { ProgressionBar } from "../../widgets/ProgressionBar";
import { soundingTuning } from "../playback";
import { queueExerciseForms } from "../../services/exerciseForms";
import { ChordDiagram } from "../../widgets/chordDiagram";
import { play } from "./ChordPanel";
import { SectionTitle, SideColumn, useColumnFold, ViewHeader, type ColumnFold } from "./controls";
import {
  barCountText,
  exerciseNaming,
  openedOf,
  progressionGone,
  progressionsQuery,
  selectedName,
  selectedProgression,
  type Selected,
} from "./savedProgressions";
import {
  chordsScreen,
  firstProgression,
  keyFor,
  patchChordsScreen,
  playerSettings,
  setProgressionKey,
  tempoLimits,
} from "./screenState";
import {
  DeleteProgressionDialog,
  openProgressionInEditor,
  progressionExerciseForm,
  RenameProgressionDialog,
  useProgressionPlayer,
  type ProgressionPlayerHandle as ProgressionPlayer,
} from "../../widgets/timeline";

// A row's play asks for the progression it selects: the player plays it once the view has given
// the player that progression, not the one selected before.
let playWhenShown: string | null = null;

interface Heard {
  id: string | null;
  bar: number | null;
  span: string | null;
  countIn: number | null;
}
const nothingHeard: Heard = { id: null, bar: null, span: null, countIn: null };

// Polled in each frame while the player moves.
function useHeard(player: ProgressionPlayer): Heard {
  const [heard, setHeard] = useState<Heard>(nothingHeard);
  const moving = player.use().moving;
  useEffect(() => {
    let frame = requestAnimationFrame(function loop() {
      const f = player.frame();
      const content = f.content as ProgressionSequence | null;
      const spanIndex = content && f.tick !== null ? spanAt(content, f.tick) : undefined;
      const next: Heard = {
        id: f.tick !== null ? chordsScreen.get().progression : null,
        bar: f.tick !== null ? Math.floor(f.tick / ticksPerBar) : null,
        span: content && spanIndex !== undefined ? spanKey(content.spans[spanIndex]!) : null,
        countIn: f.countInBeat,
      };
      setHeard((h) => (h.id === next.id && h.bar === next.bar && h.span === next.span && h.countIn === next.countIn ? h : next));
      if (moving) frame = requestAnimationFrame(loop);
    });
    return () => cancelAnimationFrame(frame);
  }, [player, moving]);
  return heard;
}

function useProgressionKeys(player: ProgressionPlayer) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const keys = logicalModifiers(event);
      if (keys.meta || keys.ctrl || keys.alt) return;
      if (!screenTakesKey(event)) return;
      const arrow = event.key === "ArrowUp" || event.key === "ArrowDown";
      if (arrow) {
        event.preventDefault();
        const step = (event.shiftKey ? 5 : 1) * (event.key === "ArrowUp" ? 1 : -1);
        const s = playerSettings.get();
        const tempo = Math.min(tempoLimits.max, Math.max(tempoLimits.min, s.tempo + step));
        if (!event.repeat) recordControlUse("transport.tempo", "shortcut");
        if (tempo === s.tempo) return;
        playerSettings.set({ ...s, tempo });
        player.tempoChanged();
        return;
      }
      if (event.shiftKey || event.repeat) return;
      const s = playerSettings.get();
      const key = event.key.toLowerCase();
      if (event.key === " ") {
        recordControlUse("transport.play", "shortcut");
        player.playOrPause();
      } else if (event.key === "Enter") {
        recordControlUse("transport.stop", "shortcut");
        player.stop();
      } else if (key === "c") {
        recordControlUse("transport.count-in", "shortcut", { option: onOff(!s.countIn) });
        playerSettings.set({ ...s, countIn: !s.countIn });
      } else if (key === "m") {
        recordControlUse("transport.click", "shortcut", { option: onOff(!s.click) });
        playerSettings.set({ ...s, click: !s.click });
        player.clickChanged();
      } else if (event.key === "Escape") {
        if (player.get().transport.status !== "countingIn") return;
        recordControlUse("count-in.cancel", "shortcut");
        player.cancelCountIn();
      } else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [player]);
}

// A new selection starts the player again from the top (useProgressionPlayer's `which`).
function select(id: string): void {
  if (chordsScreen.get().progression === id) return;
  patchChordsScreen({ progression: id });
}

function selectAndPlay(player: ProgressionPlayer, id: string): void {
  if (chordsScreen.get().progression !== id) {
    playWhenShown = id;
    select(id);
  } else if (!player.sounding()) player.playOrPause();
}

/** The row's play button: stops its progression when heard, else selects it and plays. */
function playRow(player: ProgressionPlayer, id: string): void {
  if (chordsScreen.get().progression === id && player.sounding()) {
    player.stop();
    return;
  }
  selectAndPlay(player, id);
}

/** The progression to select after deleting one: none unless it is the selected one, else its neighbour. */
export function nextAfterDeleting(id: string, saved: readonly Progression[] | undefined): string | null {
  if (chordsScreen.get().progression !== id) return null;
  const list = saved ?? [];
  const at = list.findIndex((p) => p.id === id);
  const rest = list.filter((p) => p.id !== id);
  return rest[Math.min(Math.max(0, at), rest.length - 1)]?.id ?? progressionCatalogue[0]!.id;
}

function ProgressionRow({
  id,
  name,
  detail,
  mode,
  song,
  sequence,
  selected,
  heard,
  sounding,
  player,
  own,
  onRename,
  onDelete,
  onOpen,
}: {
  id: string;
  name: string;
  detail: string;
  mode?: string;
  song?: { title: string; artist: string };
  sequence: ProgressionSequence;
  selected: boolean;
  heard: Heard;
  sounding: boolean;
  player: ProgressionPlayer;
  own?: Progression;
  onRename?: () => void;
  onDelete?: () => void;
  onOpen?: () => void;
}) {
  const playing = selected && sounding;
  const chips = distinctSpans(sequence);
  const body = (
    <div
      role="button"
      tabIndex={0}
      aria-current={selected ? "true" : undefined}
      {...usageAttrs("progressions.select")}
      className={classNames(
        "flex w-full items-center gap-3 rounded-lg border px-3 py-2 text-left outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
        selected ? "border-brand bg-pressed" : "border-transparent",
      )}
      onClick={() => select(id)}
      onDoubleClick={() => selectAndPlay(player, id)}
      onKeyDown={(event) => {
        // a row is a button: Enter and Space click it, and Space scrolls nothing
        if ((event.key === "Enter" || event.key === " ") && event.target === event.currentTarget) {
          event.preventDefault();
          event.stopPropagation();
          event.currentTarget.click();
        }
      }}
    >
      <button
        type="button"
        aria-label={playing ? `Stop ${name}` : `Play ${name}`}
        className="flex size-8 shrink-0 items-center justify-center rounded-full bg-surface-2 outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]"
        {...usageAttrs("progressions.play", playing ? "stop" : "play")}
        onClick={(event) => {
          event.stopPropagation();
          playRow(player, id);
        }}
        onDoubleClick={(event) => event.stopPropagation()}
      >
        {playing ? <SquareIcon className="size-3.5" /> : <PlayIcon className="size-3.5" />}
      </button>
      <span className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="flex items-baseline gap-2">
          <span className="max-w-full shrink-0 truncate font-semibold">{name}</span>
          <span className="min-w-0 truncate text-callout text-text-3">{detail}</span>
          {mode ? <span className="ml-auto shrink-0 text-caption text-text-3">{mode}</span> : null}
        </span>
        <span className="flex flex-wrap gap-1">
          {chips.map((span) => (
            <span
              key={spanKey(span)}
              className={classNames(
                "rounded-md px-1.5 py-0.5 text-caption",
                heard.id === id && heard.span === spanKey(span) ? "bg-brand text-brand-ink" : "bg-surface-2 text-text-2",
              )}
            >
              {spanName(span)}
            </span>
          ))}
        </span>
        {song ? (
          <span className="text-caption text-text-3">
            Heard in “{song.title}” by <span className="text-text-4">{song.artist}</span>
          </span>
        ) : null}
      </span>
    </div>
  );
  if (!own) return <li>{body}</li>;
  return (
    <li>
      <ContextMenu>
        <ContextMenuTrigger render={<div {...noUsage} />}>{body}</ContextMenuTrigger>
        <ContextMenuContent>
          <ContextMenuItem {...usageAttrs("progressions.rename")} onClick={onRename}>
            Rename…
          </ContextMenuItem>
          <ContextMenuItem {...usageAttrs("progressions.open-in-editor")} onClick={onOpen}>
            Open in Editor
          </ContextMenuItem>
          <ContextMenuSeparator />
          <ContextMenuItem variant="destructive" {...usageAttrs("progressions.delete")} onClick={onDelete}>
            Delete…
          </ContextMenuItem>
        </ContextMenuContent>
      </ContextMenu>
    </li>
  );
}

function openInEditor(selected: Selected): void {
  openProgressionInEditor(openedOf(selected));
  patchChordsScreen({ view: "chords" });
}

function addAsExercise(selected: Selected): void {
  const { name, heading } = exerciseNaming(selected);
  queueExerciseForms([{ form: progressionExerciseForm(selected.sequence, playerSettings.get().tempo, name, heading) }]);
}

// The new key's sequence rebuilds the piece from the bar being played (useProgressionPlayer).
function KeyMenu({ progression }: { progression: CatalogueProgression }) {
  const current = keyFor(chordsScreen.use(), progression);
  const items = keysOf(progression.key.mode).map((k) => ({ value: keyName(k), label: keyName(k), key: k }));
  return (
    <label className="flex items-center gap-2 text-callout text-text-3">
      Key
      <Select
        items={items}
        value={keyName(current)}
        onValueChange={(next, details) => {
          const item = items.find((i) => i.value === next);
          if (details.reason === "none" || !item || item.value === keyName(current)) return;
          recordOption("progressions.key", "menu", keyOption(item.key));
          setProgressionKey(progression, item.key);
        }}
      >
        <SelectTrigger aria-label="Key" size="sm" className="w-32">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {items.map((item) => (
            <SelectItem key={item.value} value={item.value}>
              {item.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </label>
  );
}

function ProgressionColumn({
  selected,
  heard,
  player,
  fold,
}: {
  selected: Selected;
  heard: Heard;
  player: ProgressionPlayer;
  fold: ColumnFold;
}) {
  const sounding = soundingTuning.use();
  const lines = chartLines(selected.sequence);
  const id = selected.progression.id;
  const isHeard = heard.id === id;
  const chords = distinctSpans(selected.sequence);
  return (
    <SideColumn title="Progression" fold={fold}>
      <section aria-label="The progression" className="flex flex-col gap-1">
        {selected.own ? (
          <>
            <h3 className="m-0 truncate text-title font-semibold">{selected.progression.name}</h3>
            <p className="m-0 text-callout text-text-3">{barCountText(selected.progression.bars)}</p>
          </>
        ) : (
          <>
            <h3 className="m-0 flex items-baseline gap-2 text-title font-semibold">
              <span className="truncate">{selected.progression.name}</span>
              <span className="text-callout font-normal text-text-3">{progressionMode(selected.progression)}</span>
            </h3>
            <p className="m-0 text-callout text-text-2">{selected.progression.numerals}</p>
            {selected.progression.song ? (
              <p className="m-0 text-callout text-text-3">{songLine(selected.progression.song)}</p>
            ) : null}
          </>
        )}
      </section>
      {!selected.own ? <KeyMenu progression={selected.progression} /> : null}
      <section aria-label="Chart" className="flex flex-col gap-2">
        <SectionTitle>Chart</SectionTitle>
        {lines.map((line, l) => (
          <div key={l} className="grid grid-cols-4 gap-1">
            {line.map((bar, b) => {
              const n = l * 4 + b;
              const names = bar.length ? bar.map((c) => c.name).join(" ") : "N.C.";
              return (
                <button
                  key={b}
                  type="button"
                  aria-label={`Bar ${n + 1}: ${names}`}
                  aria-current={isHeard && heard.bar === n ? "true" : undefined}
                  {...usageAttrs("progressions.bar")}
                  className={classNames(
                    "flex min-h-12 flex-col items-center justify-center rounded-md border px-1 py-1 outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
                    isHeard && heard.bar === n ? "border-brand bg-brand-soft" : "border-border-soft",
                    bar.length >= 3 ? "text-caption" : "text-callout",
                  )}
                  onClick={() => player.seek(n * ticksPerBar)}
                >
                  <span className="flex gap-1 font-semibold">
                    {bar.length ? bar.map((c, i) => <span key={i}>{c.name}</span>) : "N.C."}
                  </span>
                  <span className="flex gap-1 text-caption text-text-3">
                    {bar.map((c, i) => (c.numeral ? <span key={i}>{c.numeral}</span> : null))}
                  </span>
                </button>
              );
            })}
          </div>
        ))}
      </section>
      <section aria-label="Chords of the progression" className="flex flex-col gap-2">
        <SectionTitle>Chords</SectionTitle>
        <ul className="m-0 grid list-none grid-cols-3 gap-2 p-0">
          {chords.map((span) => {
            const voicing = spanVoicing(span, sounding);
            return (
              <li key={spanKey(span)}>
                <button
                  type="button"
                  aria-label={`Strum ${spanName(span)}`}
                  data-usage="chord.strum"
                  className={classNames(
                    "flex w-full justify-center rounded-lg border p-1 outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]",
                    isHeard && heard.span === spanKey(span) ? "border-brand" : "border-transparent",
                  )}
                  onClick={() => play(voicing, "strum")}
                >
                  <ChordDiagram
                    entry={span.chord}
                    shape={voicing ?? null}
                    name={spanName(span)}
                    size="medium"
                    showName
                    strings={sounding.strings.length}
                  />
                </button>
              </li>
            );
          })}
        </ul>
      </section>
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" size="sm" {...usageAttrs("progressions.open-in-editor")} onClick={() => openInEditor(selected)}>
          Open in Editor
        </Button>
        <Button variant="outline" size="sm" {...usageAttrs("progressions.add-exercise")} onClick={() => addAsExercise(selected)}>
          Add as Exercise…
        </Button>
      </div>
    </SideColumn>
  );
}

export function ProgressionsView() {
  const state = chordsScreen.use();
  const query = useQuery(progressionsQuery);
  const saved = query.data;
  const selected = useMemo(() => selectedProgression(state, saved), [state, saved]);
  const player = useProgressionPlayer(selected.sequence, selectedName(selected), selected.progression.id);
  const status = player.use().transport.status;
  const sounding = status === "playing" || status === "countingIn";
  const heard = useHeard(player);
  const [renaming, setRenaming] = useState<Progression | null>(null);
  // What to select once it is gone, worked out when asked: by then the refreshed list lacks it.
  const [deleting, setDeleting] = useState<{ progression: Progression; next: string | null } | null>(null);
  const failure = libraryListError("progressions", query);

  // After useProgressionPlayer has loaded the newly selected progression.
  useEffect(() => {
    if (playWhenShown !== selected.progression.id) return;
    playWhenShown = null;
    if (!player.sounding()) player.playOrPause();
  }, [selected.progression.id, player]);

  // A stored id that names no progression any more goes back to the first built-in one.
  useEffect(() => {
    if (progressionGone(state.progression, saved)) patchChordsScreen({ progression: firstProgression });
  }, [state.progression, saved]);

  useProgressionKeys(player);
  const [measure, fold] = useColumnFold();

  const hints: KeyHint[] = [
    { keys: ["Space"], label: "play / pause" },
    { keys: ["Return"], label: "stop" },
    { keys: ["↑", "↓"], label: "tempo" },
    { keys: ["C"], label: "count-in" },
    { keys: ["M"], label: "click" },
  ];

  const rowProps = { heard, sounding, player };
  const ownRows = (saved ?? []).map((p) => {
    const sequence = selectedProgression({ progression: p.id, keys: {} }, [p]).sequence;
    return (
      <ProgressionRow
        key={p.id}
        id={p.id}
        name={p.name}
        detail={barCountText(p.bars)}
        sequence={sequence}
        selected={selected.progression.id === p.id}
        own={p}
        onRename={() => setRenaming(p)}
        onDelete={() => setDeleting({ progression: p, next: nextAfterDeleting(p.id, saved) })}
        onOpen={() => openInEditor({ own: true, progression: p, sequence })}
        {...rowProps}
      />
    );
  });

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div ref={measure} className="flex min-h-0 flex-1">
        <section aria-label="Progressions" className="flex min-w-0 flex-1 flex-col gap-4 overflow-y-auto p-6">
          <ViewHeader view="progressions" />
          {failure ? (
            <p role="alert" className="m-0 text-callout text-bad">
              {saved === undefined ? `My Progressions can’t be read: ${failure}` : failure}
            </p>
          ) : null}
          {ownRows.length ? (
            <section aria-label="My Progressions" className="flex flex-col gap-1">
              <h2 className={classNames("m-0 px-1", caption)}>My Progressions</h2>
              <ul className="m-0 flex list-none flex-col gap-1 p-0">{ownRows}</ul>
            </section>
          ) : null}
          {progressionGroups.map((group) => (
            <section key={group} aria-label={group} className="flex flex-col gap-1">
              <h2 className={classNames("m-0 px-1", caption)}>{group}</h2>
              <ul className="m-0 flex list-none flex-col gap-1 p-0">
                {progressionCatalogue
                  .filter((p) => p.group === group)
                  .map((p) => {
                    const key = p.id === selected.progression.id && !selected.own ? selected.key : undefined;
                    const sequence = key
                      ? selected.sequence
                      : selectedProgression({ progression: p.id, keys: state.keys }, undefined).sequence;
                    return (
                      <ProgressionRow
                        key={p.id}
                        id={p.id}
                        name={p.name}
                        detail={p.numerals}
                        mode={progressionMode(p)}
                        {...(p.song ? { song: p.song } : {})}
                        sequence={sequence}
                        selected={selected.progression.id === p.id}
                        {...rowProps}
                      />
                    );
                  })}
              </ul>
            </section>
          ))}
        </section>
        <ProgressionColumn selected={selected} heard={heard} player={player} fold={fold} />
      </div>
      <div className="shrink-0 border-t border-border-soft">
        <ProgressionBar player={player} settings={playerSettings} playable />
      </div>
      <KeyHints hints={hints} />
      {heard.countIn !== null ? (
        <button
          type="button"
          aria-label="Cancel count-in"
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 font-heading text-[12rem] font-bold text-white"
          {...usageAttrs("count-in.cancel")}
          onClick={player.cancelCountIn}
        >
          {heard.countIn}
        </button>
      ) : null}
      {renaming ? <RenameProgressionDialog progression={renaming} onClose={() => setRenaming(null)} /> : null}
      {deleting ? (
        <DeleteProgressionDialog
          progression={deleting.progression}
          onClose={() => setDeleting(null)}
          onDeleted={() => {
            if (deleting.next !== null) select(deleting.next);
          }}
        />
      ) : null}
    </div>
  );
}
