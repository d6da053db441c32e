// The Tabs screen: the library's tab list, and the open tab's score with its playback cursor,
// toolbar and transport.
import { useQuery } from "@tanstack/react-query";
import { MaximizeIcon, MinimizeIcon } from "lucide-react";
import { memo, startTransition, useCallback, useEffect, useRef, useState } from "react";
import type { Id, Tab } from "../../bridge/records";
import { Button } from "../../kit/button";
import { Toggle } from "../../kit/toggle";
import { logError } from "../../services/log";
import { createStore } from "../../services/store";
import { focusMode, setFocusMode, tabsListColumn, tracksColumn } from "../../services/settings";
import { usageAttrs } from "../../services/usage";
import { navigate } from "../../services/navigation";
import { libraryApi } from "../../services/library/libraryApi";
import { readListState, TabsColumn, tabsListConfig, WithColumn } from "../library";
import { providePlayerReport } from "../reports";
import { tabsQuery } from "../../services/library/queries";
import {
  BarCaret,
  type Line,
  nextZoom,
  type Pass,
  PlaybackCursor,
  problemKind,
  type TabFileProblem,
  TabScore,
  useTabZoom,
  zoomMenu,
} from "../notation";
import { EditTabDialog } from "./EditTabDialog";
import {
  type DrawableTab,
  importFromMenu,
  importProgress,
  justImportedTab,
  bytesOpenedAhead,
  openTabFile,
  type OpenedTab,
  readProblemOf,
  tabPlayer as player,
  setTabView,
  tabView,
} from "../playback/tab";
import { ImportAction } from "./ImportAction";
import { canHandOverFiles } from "../../services/handedFiles";
import type { Retuned } from "../playback/tab";
import type { TabModel } from "../../score/tabModel";
import { TabLoadFailure, TabReadingStatus } from "../../widgets/TabReading";
import { TracksPanel } from "./TracksPanel";
import { passesScreenKeys, TransportBar, useTransportKeys } from "./TransportBar";
import { LoopExercise } from "./LoopExercise";
import { foldColumns, type SideColumn } from "../../kit/small-window";
import { useWidth } from "../../kit/use-width";

// Tabs on their way out: their view closes at once, even when the list still remembers one of them.
const removing = createStore<ReadonlySet<Id>>(new Set());

// A removed tab's practice ends first and its time is logged before its row goes.
async function endBeforeRemoving(ids: Id[], shown: Id | null): Promise<void> {
  removing.set(new Set([...removing.get(), ...ids]));
  const logged = ids.map((id) => player.endTabPractice(id));
  if (shown !== null && ids.includes(shown)) navigate("tabs");
  await Promise.all(logged);
}

// The side columns' widths, open and railed, and the least the score column needs: its toolbar and
// transport bar in one row each, and lines of a readable length.
const columnWidths = { list: { width: 290, rail: 60 }, tracks: { width: 380, rail: 44 } } as const;
export const scoreMinWidth = 640;

export interface Folds {
  list: boolean;
  tracks: boolean;
}

// The side columns in the order they fold for want of room, the tracks column first. A column the
// user opened while folded stays open; the other one folds in its place when that makes room.
export function tabColumns(railed: Folds, openedAnyway: Folds): SideColumn[] {
  return (["tracks", "list"] as const).map((column) => ({
    ...columnWidths[column],
    railed: railed[column],
    openedAnyway: openedAnyway[column],
  }));
}

// Columns the user opened although the window was narrow, kept while the app runs.
const openedForScreen = createStore<Folds>({ list: false, tracks: false });

const unfoldColumn = (column: keyof Folds) => openedForScreen.set({ ...openedForScreen.get(), [column]: true });
const unfoldList = () => unfoldColumn("list");
const unfoldTracks = () => unfoldColumn("tracks");

function useFolds(width: number | null): Folds {
  const railed = { list: tabsListColumn.use(), tracks: tracksColumn.use() };
  const openedAnyway = openedForScreen.use();
  const none = { list: false, tracks: false };
  const [tracks = false, list = false] =
    width === null ? [] : foldColumns(width, scoreMinWidth, tabColumns(railed, openedAnyway));
  // once the window has room again, a column opened anyway is an ordinary open column
  const roomy = width !== null && !foldColumns(width, scoreMinWidth, tabColumns(none, none)).some(Boolean);
  useEffect(() => {
    if (roomy) openedForScreen.set({ list: false, tracks: false });
  }, [roomy]);
  return { list, tracks };
}

const importAction = <ImportAction />;
const clearFresh = () => justImportedTab.set(null);

export function TabsScreen({ openId, editing = false }: { openId: Id | null; editing?: boolean }) {
  const tabs = useQuery(tabsQuery);
  const importing = importProgress.use();
  const fresh = justImportedTab.use();
  const gone = removing.use();
  const remembered = openId === null ? readListState(tabsListConfig.stateKey, true, tabsListConfig.openField).open : null;
  const shownId = openId ?? (remembered !== null && !gone.has(remembered) ? remembered : null);
  const tab = shownId ? tabs.data?.tabs.find((t) => t.id === shownId) : undefined;
  const shown = useRef<Id | null>(null);
  useEffect(() => {
    shown.current = tab?.id ?? null;
  }, [tab?.id]);
  const beforeRemove = useCallback((ids: Id[]) => endBeforeRemoving(ids, shown.current), []);
  useEffect(() => player.followAnchors(), []);
  useEffect(() => providePlayerReport("tab", player.reportedTab), []);
  const [measure, width] = useWidth();
  const folds = useFolds(width);
  return (
    <div ref={measure} className="h-full min-h-0">
      <WithColumn
        column={
          <TabsColumn
            openId={tab?.id ?? null}
            headerAction={importAction}
            importing={importing}
            fresh={fresh}
            onFresh={clearFresh}
            beforeRemove={beforeRemove}
            folded={tab ? folds.list : false}
            onUnfold={unfoldList}
          />
        }
      >
        <div data-screen="tabs" data-open-tab={tab?.id} className="flex h-full min-h-0 flex-col">
          {tab ? (
            <OpenTab key={tab.id} tab={tab} tracksFolded={folds.tracks} onUnfoldTracks={unfoldTracks} />
          ) : tabs.data && tabs.data.tabs.length === 0 ? (
            <FirstTab />
          ) : tabs.data ? (
            <div className="px-8 pt-7">
              <h1 className="m-0 font-heading text-title font-bold">No tab open</h1>
              <p className="text-text-2">Pick one on the left, or drop Guitar Pro files here.</p>
              <ImportButton>Import…</ImportButton>
            </div>
          ) : null}
          {tab && editing ? <EditTabDialog tab={tab} onClose={() => navigate("tabs", tab.id)} /> : null}
        </div>
      </WithColumn>
    </div>
  );
}

function ImportButton({ children }: { children: string }) {
  return (
    <Button
      onClick={() => importFromMenu("filesAndFolders", true).catch((error: unknown) => logError("import", error))}
      {...usageAttrs("tabs.import")}
    >
      {children}
    </Button>
  );
}

function FirstTab() {
  return (
    <div className="flex max-w-xl flex-col items-start px-8 pt-7">
      <p className="m-0 text-callout font-semibold tracking-wide text-text-2 uppercase">No tabs yet</p>
      <h1 className="m-0 font-heading text-display font-bold">Your first tab</h1>
      <p className="mt-3 text-text-2">
        Play along with any Guitar Pro tab: slow it down, loop the bars that trip you up, and turn your own part down to play it
        yourself.
      </p>
      <ol className="my-4 flex list-decimal flex-col gap-2 pl-5">
        <li>Get a tab as a Guitar Pro file (.gp, .gp5, .gpx…).</li>
        <li>Import it, or drop it on this window.</li>
        <li>Press Play.</li>
      </ol>
      <ImportButton>Import tabs…</ImportButton>
    </div>
  );
}

type Preparation =
  // the model arrives ahead of the score and its performance, to be drawn meanwhile
  | { state: "preparing"; drawable: DrawableTab | null }
  | { state: "ready"; retuned: OpenedTab; retuning: Tab["retuning"] }
  | { state: "failed"; reason: TabFileProblem };

const reading: Preparation = { state: "preparing", drawable: null };

// Reads the tab's file and prepares it again whenever its stored retuning changes; a preparation
// overtaken by a newer one, or finishing after the view closed, is dropped. A failed opening is
// tried again from the file on "Try Again"; a reading can be cancelled.
function usePreparedTab(tab: Tab) {
  const [attempt, setAttempt] = useState(0);
  // a tab just imported comes with the bytes its opening started from
  const [ahead] = useState(() => bytesOpenedAhead(tab.id));
  const [bytes, setBytes] = useState<Uint8Array | null>(ahead);
  const [prep, setPrep] = useState<Preparation>(reading);
  const aborter = useRef(new AbortController());
  useEffect(() => {
    if (attempt === 0 && ahead) return;
    let current = true;
    libraryApi.readTab(tab.id).then(
      (read) => current && startTransition(() => setBytes(read)),
      (error: unknown) => {
        logError("tabs", error);
        if (current) setPrep({ state: "failed", reason: problemKind(error) });
      },
    );
    return () => {
      current = false;
    };
  }, [tab.id, attempt, ahead]);
  const retuningKey = JSON.stringify(tab.retuning);
  useEffect(() => {
    if (!bytes) return;
    let current = true;
    const retuning = tab.retuning;
    // The model is drawn at once, so that the score's layout starts while the rest is made; the
    // ready tab (the tracks, the transport, the player's set-up) is drawn in a transition, in
    // slices that give way to input, not in one task with the score.
    openTabFile(bytes, retuning, {
      signal: aborter.current.signal,
      drawable: (drawable) => current && setPrep((p) => (p.state === "preparing" ? { state: "preparing", drawable } : p)),
    }).then(
      (retuned) => {
        if (!current) return;
        startTransition(() => setPrep({ state: "ready", retuned, retuning }));
      },
      (error: unknown) => {
        logError("tabs", error);
        if (!current) return;
        setPrep({ state: "failed", reason: readProblemOf(error) });
      },
    );
    return () => {
      current = false;
    };
    // a new retuning is told by its stored form
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bytes, retuningKey]);
  // a ready view prepared for an older retuning keeps its score shown while the new one is made
  const preparing = prep.state === "ready" && JSON.stringify(prep.retuning) !== retuningKey;
  const retry = () => {
    aborter.current = new AbortController();
    setBytes(null);
    setPrep(reading);
    setAttempt((n) => n + 1);
  };
  // also while the file itself is read: what arrives after is dropped by the cancelled signal
  const cancel = () => {
    aborter.current.abort();
    setPrep({ state: "failed", reason: "cancelled" });
  };
  return { prep, preparing, retry, cancel };
}

// Kept from the screen's renders (the list's reloads after an import, its progress) while its own
// props stay: the list keeps an unchanged tab's object.
const OpenTab = memo(function OpenTab({
  tab,
  tracksFolded,
  onUnfoldTracks,
}: {
  tab: Tab;
  tracksFolded: boolean;
  onUnfoldTracks: () => void;
}) {
  const { prep, preparing, retry, cancel } = usePreparedTab(tab);
  const [drawFailed, setDrawFailed] = useState(false);
  const [shown, setShown] = useState(false);
  const [pickedTrack, setPickedTrack] = useState<number | null>(null);
  const inPlayer = useRef<Retuned | null>(null);
  // a score that cannot be drawn or played
  const onFailed = useCallback((error: unknown) => {
    logError("tabs", error);
    setDrawFailed(true);
  }, []);

  useEffect(() => {
    player.setTrackChoices(tab.trackSounds);
    player.openTabPractice(tab.id, tab.practice);
    return () => {
      player.closeTabPractice(tab.id);
      if (inPlayer.current) player.closeTabPlayer(tab.id);
    };
    // The tab's stored settings are read when it opens; later changes come from this view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.id]);

  const retuned = prep.state === "ready" ? prep.retuned : null;
  useEffect(() => {
    if (!retuned || inPlayer.current === retuned) return;
    const shift = retuned.plan?.shift ?? null;
    try {
      if (inPlayer.current) player.retunedTab(tab.id, retuned.score, retuned.model, shift, retuned.performance);
      else player.openTabInPlayer(tab.id, retuned.score, retuned.model, shift, retuned.performance);
      inPlayer.current = retuned;
    } catch (error) {
      // a tab the player cannot take fails the view as one that cannot be drawn does
      // eslint-disable-next-line react-hooks/set-state-in-effect
      onFailed(error);
    }
  }, [retuned, tab.id, onFailed]);

  // what is drawn: the ready tab's model, or the one that came ahead of it
  const drawable = retuned ?? (prep.state === "preparing" ? prep.drawable : null);
  const audible = retuned ? player.audibleTrackList(retuned.score) : (prep.state === "preparing" && prep.drawable?.audible) || [];
  const track = drawable ? (pickedTrack ?? player.shownTrackAmong(audible, tab.shownTrack)) : null;
  useEffect(() => {
    if (track !== null) player.setShownTrack(tab.id, track);
  }, [tab.id, track]);

  const pickTrack = (index: number) => {
    setPickedTrack(index);
    libraryApi.setTabShownTrack(tab.id, index).catch((error: unknown) => logError("tabs", error));
  };

  const failed: TabFileProblem | null = prep.state === "failed" ? prep.reason : drawFailed ? "unsupported" : null;
  const onRendered = useCallback(() => setShown(true), []);
  const tryAgain = () => {
    setDrawFailed(false);
    setShown(false);
    retry();
  };
  useTransportKeys(shown && !failed && retuned !== null);

  return (
    <div className="flex min-h-0 flex-1">
      {/* clipped: with both columns opened in a narrow window nothing spills over the tracks column */}
      <div className="relative flex min-w-0 flex-1 flex-col overflow-hidden">
        <Toolbar shown={shown && !failed} />
        {failed ? (
          <TabLoadFailure title="Could Not Load Tab" problem={failed} usage="tabs.retry" onRetry={tryAgain} />
        ) : drawable && track !== null ? (
          <div className="relative flex min-h-0 flex-1 flex-col">
            <ScoreWithCursor
              tab={tab}
              model={drawable.model}
              track={track}
              preparing={preparing}
              onRendered={onRendered}
              onFailed={onFailed}
            />
          </div>
        ) : null}
        {!shown && !failed ? (
          <TabReadingStatus label="Preparing tab…" reading={!drawable} usage="tabs.read-cancel" onCancel={cancel} />
        ) : null}
        <LoopExercise tab={tab} score={retuned?.score ?? null} track={track} shown={shown && !failed} />
        <TransportBar ready={!!retuned && !failed} />
      </div>
      <TracksPanel
        tab={tab}
        retuned={failed ? null : retuned}
        track={failed ? null : track}
        failed={failed !== null}
        onShow={pickTrack}
        folded={tracksFolded}
        onUnfold={onUnfoldTracks}
      />
    </div>
  );
});

function Toolbar({ shown }: { shown: boolean }) {
  const view = tabView.use();
  const focus = focusMode.use();
  const setZoom = useCallback((zoom: number) => setTabView({ zoom }), []);
  useTabZoom(shown, view.zoom, setZoom);
  const can = zoomMenu(shown, view.zoom);
  const zoom = (how: "in" | "out") => setTabView({ zoom: Math.round(nextZoom(view.zoom, how) * 100) / 100 });
  return (
    <div
      role="toolbar"
      aria-label="Tab view"
      className="@container/toolbar flex items-center gap-2 border-b border-border px-4 py-1.5 whitespace-nowrap"
    >
      <span className="text-callout text-text-2 @max-[30rem]/toolbar:hidden">Show</span>
      {(["tab", "notes"] as const).map((notation) => (
        <Toggle
          key={notation}
          size="sm"
          disabled={!shown}
          pressed={view.notation === notation}
          onPressedChange={(on) => on && setTabView({ notation })}
          {...usageAttrs("tabs.notation", notation)}
        >
          {notation === "tab" ? "Tab" : "Notes"}
        </Toggle>
      ))}
      <span className="flex-1" />
      <Toggle
        size="sm"
        pressed={focus}
        aria-label={focus ? "Exit Focus Mode" : "Focus Mode"}
        title={focus ? "Exit Focus Mode" : "Focus Mode"}
        onPressedChange={(on) => setFocusMode(on)}
        {...usageAttrs("view.focus", focus ? "off" : "on")}
      >
        {focus ? <MinimizeIcon aria-hidden /> : <MaximizeIcon aria-hidden />}
        {/* a narrow toolbar keeps the icon, its name in the label and tooltip */}
        <span className="@max-[30rem]/toolbar:hidden">{focus ? "Exit Focus Mode" : "Focus Mode"}</span>
      </Toggle>
      <Button
        size="sm"
        variant="ghost"
        aria-label="Zoom Out"
        title="Zoom Out (Ctrl+−)"
        disabled={!can.canOut}
        onClick={() => zoom("out")}
        {...usageAttrs("tabs.zoom", "out")}
      >
        −
      </Button>
      {/* the window's menu has Actual Size; a browser has no such menu */}
      {canHandOverFiles() && (
        <Button
          size="sm"
          variant="ghost"
          aria-label="Actual Size"
          title="Actual Size"
          disabled={!shown || view.zoom === 1}
          onClick={() => setTabView({ zoom: nextZoom(view.zoom, "reset") })}
          {...usageAttrs("tabs.zoom", "reset")}
        >
          {Math.round(view.zoom * 100)} %
        </Button>
      )}
      <Button
        size="sm"
        variant="ghost"
        aria-label="Zoom In"
        title="Zoom In (Ctrl++)"
        disabled={!can.canIn}
        onClick={() => zoom("in")}
        {...usageAttrs("tabs.zoom", "in")}
      >
        +
      </Button>
    </div>
  );
}

const noPasses: Pass[] = [];

function ScoreWithCursor({
  tab,
  model,
  track,
  preparing,
  onRendered,
  onFailed,
}: {
  tab: Tab;
  model: TabModel;
  track: number;
  preparing: boolean;
  onRendered: () => void;
  onFailed: (error: unknown) => void;
}) {
  const view = tabView.use();
  const st = player.tabPlayerStore.use();
  // read on every render: the player takes a prepared score after this view first renders it,
  // and the store's change that follows renders again
  const passes: Pass[] = player.loadedPiece()?.performance.passes ?? noPasses;
  const stored = tab.practice;
  const [opensAt] = useState(() => (stored.loopOn && stored.loopBars ? stored.loopBars[0] : null));
  const homeTick = st.loop && st.selection ? (passes.find((p) => p.bar === st.selection!.first)?.start ?? 0) : 0;
  // the cursor keeps frame time as performance.now() does; the player counts from the time origin
  const tickAt = useCallback((time: number) => player.playerPosition(performance.timeOrigin + time), []);
  const header = (
    <header className="px-8 pt-6 pb-2">
      {/* a long title keeps to two lines; the whole of it is its tooltip */}
      <h1
        title={tab.title}
        className="m-0 line-clamp-2 font-heading text-display leading-tight font-bold tracking-display text-balance break-words"
      >
        {tab.title}
      </h1>
      {tab.artist.trim() ? (
        <p title={tab.artist} className="m-0 truncate text-text-2">
          {tab.artist}
        </p>
      ) : null}
    </header>
  );
  const overlay = (lines: Line[], scroller: HTMLElement | null) => (
    <>
      <PlaybackCursor
        lines={lines}
        zoom={view.zoom}
        masterBars={model.masterBars}
        scroller={scroller}
        passes={passes}
        tickAt={tickAt}
        transport={st.transport.status}
        moving={st.moving}
        homeTick={homeTick}
        selection={st.selection}
        loop={st.loop}
        onSelect={(event) => player.selectBars(player.barActionOf(event))}
      />
      <BarCaret
        lines={lines}
        zoom={view.zoom}
        scroller={scroller}
        selection={st.selection}
        loop={st.loop}
        startBar={startBar}
        onMove={moveCaret}
        onSelect={selectByKeys}
      />
    </>
  );
  return (
    <TabScore
      model={model}
      track={track}
      notation={view.notation}
      zoom={view.zoom}
      opensAt={opensAt}
      preparing={preparing}
      header={header}
      overlay={overlay}
      onRendered={onRendered}
      onFailed={onFailed}
      scrollerProps={scoreFocus}
    />
  );
}

// The score is one Tab stop: its scrolling area, whose keys move the bar caret and pass Enter and
// Space on to the transport.
const scoreFocus = {
  role: "region",
  "aria-label": "Score",
  tabIndex: 0,
  ...passesScreenKeys,
  className: "outline-none focus-visible:shadow-[inset_0_0_0_2px_var(--ring)]",
};

const startBar = () => player.currentBarSpan().bar;

// the cursor follows the caret while nothing sounds
function moveCaret(bar: number): void {
  const status = player.tabPlayerStore.get().transport.status;
  if (status === "playing" || status === "countingIn") return;
  player.selectBars({ kind: "click", at: { bar, last: bar }, tick: null });
}

function selectByKeys(anchor: number, caret: number): void {
  player.selectBars({ kind: "select", from: { bar: anchor, last: anchor }, to: { bar: caret, last: caret } });
}
