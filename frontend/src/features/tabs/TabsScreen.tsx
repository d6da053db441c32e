// The Tabs screen for now: the library's tab list and a small view of the open tab (its title,
// tracks, the moving bar and beat, and the transport). The score view replaces the small view.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import type { Id, Tab } from "../../bridge/records";
import { Button } from "../../kit/button";
import { Toggle } from "../../kit/toggle";
import { errorText, logError } from "../../services/log";
import { usageAttributes } from "../../services/usage";
import { libraryApi } from "../library/libraryApi";
import { TabsColumn, WithColumn } from "../library/columns";
import { tabsQuery } from "../library/queries";
import { barBeat } from "./performance";
import { readTabRetuned } from "./retune";
import type { TabModel } from "./tabModel";
import * as player from "./tabPlayer";

export function TabsScreen({ openId }: { openId: Id | null }) {
  const tabs = useQuery(tabsQuery);
  const tab = openId ? tabs.data?.tabs.find((t) => t.id === openId) : undefined;
  useEffect(() => player.followAnchors(), []);
  return (
    <WithColumn column={<TabsColumn openId={openId} />}>
      <div data-screen="tabs" className="flex h-full flex-col overflow-y-auto">
        {tab ? (
          <OpenTab key={tab.id} tab={tab} />
        ) : (
          <p className="px-8 pt-7 text-text-2">Choose a tab from the list to play it.</p>
        )}
      </div>
    </WithColumn>
  );
}

type Opened = { model: TabModel } | { failure: string } | null;

function OpenTab({ tab }: { tab: Tab }) {
  const [opened, setOpened] = useState<Opened>(null);
  useEffect(() => {
    let current = true;
    player.setTrackChoices(tab.trackSounds);
    player.openTabPractice(tab.id, tab.practice);
    libraryApi
      .readTab(tab.id)
      .then((bytes) => readTabRetuned(bytes, tab.retuning))
      .then((retuned) => {
        if (!current) return;
        player.openTabInPlayer(tab.id, retuned.score, retuned.model, retuned.plan?.shift ?? null);
        player.setShownTrack(tab.id, player.shownTrackOf(retuned.score, tab.shownTrack));
        setOpened({ model: retuned.model });
      })
      .catch((error: unknown) => {
        logError("tabs", error);
        if (current) setOpened({ failure: errorText(error) });
      });
    return () => {
      current = false;
      player.closeTabPractice(tab.id);
      void player.endTabPractice(tab.id);
    };
    // The tab's stored settings are read when it opens; later changes come from this view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.id]);

  return (
    <>
      <header className="px-8 pt-7 pb-2">
        <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">{tab.title}</h1>
        {tab.artist && <p className="m-0 text-text-2">{tab.artist}</p>}
      </header>
      {opened && "failure" in opened && (
        <p role="alert" className="px-8 text-bad">
          This tab can't be opened: {opened.failure}
        </p>
      )}
      {opened && "model" in opened && <TabView model={opened.model} />}
    </>
  );
}

function usePosition(model: TabModel): { bar: number; beat: number } | null {
  const [shown, setShown] = useState<{ bar: number; beat: number } | null>(null);
  useEffect(() => {
    let frame = 0;
    const tick = () => {
      player.framePoll();
      const position = player.playerPosition();
      const piece = player.loadedPiece();
      const passes = piece?.performance.passes ?? [];
      const pass = position === null ? undefined : (passes.find((p) => p.start <= position && position < p.end) ?? passes.at(-1));
      const bar = pass ? model.masterBars[pass.bar] : undefined;
      if (pass && bar && position !== null) {
        const { beat, barStart } = barBeat(pass, bar);
        const next = { bar: pass.bar + 1, beat: Math.floor(Math.max(0, position - barStart) / beat) + 1 };
        setShown((old) => (old && old.bar === next.bar && old.beat === next.beat ? old : next));
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [model]);
  return shown;
}

function TabView({ model }: { model: TabModel }) {
  const state = player.tabPlayerStore.use();
  const position = usePosition(model);
  const status = state.transport.status;
  const sounding = status === "playing" || status === "countingIn";
  const bars = model.masterBars.length;
  const [first, setFirst] = useState(state.selection ? state.selection.first + 1 : 1);
  const [last, setLast] = useState(state.selection ? state.selection.last + 1 : bars);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (event.key !== " " || event.ctrlKey || event.metaKey || event.altKey || target?.closest("input, textarea, select"))
        return;
      event.preventDefault();
      player.playOrPause();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const selectLoopBars = (from: number, to: number) => {
    const a = Math.min(bars, Math.max(1, from)) - 1;
    const b = Math.min(bars, Math.max(1, to)) - 1;
    player.selectBars({ kind: "drag", from: { bar: a, last: a }, to: { bar: b, last: b } });
  };

  return (
    <div className="flex flex-col gap-5 px-8 py-4">
      <section aria-label="Tracks">
        <h2 className="text-headline font-semibold">Tracks</h2>
        <ul className="m-0 flex list-none flex-col gap-1 p-0">
          {model.tracks
            .filter((t) => !player.isVocalTrack(t.name))
            .map((t) => (
              <li key={t.index} className="flex items-center gap-2">
                <span className="min-w-40">{t.name.trim() || `Track ${t.index + 1}`}</span>
                <Toggle
                  size="sm"
                  aria-label={`Mute ${t.name}`}
                  pressed={state.mix.muted.has(t.index)}
                  onPressedChange={() => player.mixAction({ type: "mute", track: t.index })}
                  {...usageAttributes("mixer.mute", state.mix.muted.has(t.index) ? "off" : "on")}
                >
                  M
                </Toggle>
                <Toggle
                  size="sm"
                  aria-label={`Solo ${t.name}`}
                  pressed={state.mix.soloed.has(t.index)}
                  onPressedChange={() => player.mixAction({ type: "solo", track: t.index })}
                  {...usageAttributes("mixer.solo", state.mix.soloed.has(t.index) ? "off" : "on")}
                >
                  S
                </Toggle>
              </li>
            ))}
        </ul>
      </section>

      <p data-testid="tab-position" className="m-0 font-heading text-title tabular-nums">
        {position ? `Bar ${position.bar}, beat ${position.beat}` : "Bar 1, beat 1"}
      </p>
      {state.loadingSounds && sounding && <p role="status">Loading sounds…</p>}

      <div data-testid="player-box" className="flex flex-wrap items-center gap-3">
        <Button onClick={() => player.playOrPause()} {...usageAttributes("transport.play")}>
          {sounding ? "Pause" : "Play"}
        </Button>
        <Button
          variant="outline"
          disabled={status === "stopped"}
          onClick={() => player.stopPlaying()}
          {...usageAttributes("transport.stop")}
        >
          Stop
        </Button>
        <Toggle
          variant="outline"
          pressed={state.countIn}
          onPressedChange={(on) => player.setCountIn(on)}
          {...usageAttributes("transport.count-in", state.countIn ? "off" : "on")}
        >
          Count-in
        </Toggle>
        <Toggle
          variant="outline"
          pressed={state.click}
          onPressedChange={(on) => player.setClick(on)}
          {...usageAttributes("transport.click", state.click ? "off" : "on")}
        >
          Click
        </Toggle>
        <label className="flex items-center gap-1">
          Speed
          <input
            aria-label="Speed percentage"
            type="number"
            min={5}
            max={100}
            value={state.speed}
            onChange={(event) => player.setSpeed(Number(event.target.value))}
            className="w-16"
          />
          %
        </label>
        <label className="flex items-center gap-1">
          Bars
          <input
            aria-label="First loop bar"
            type="number"
            min={1}
            max={bars}
            value={first}
            onChange={(event) => setFirst(Number(event.target.value))}
            onBlur={() => selectLoopBars(first, last)}
            className="w-14"
          />
          –
          <input
            aria-label="Last loop bar"
            type="number"
            min={1}
            max={bars}
            value={last}
            onChange={(event) => setLast(Number(event.target.value))}
            onBlur={() => selectLoopBars(first, last)}
            className="w-14"
          />
        </label>
        <Toggle
          variant="outline"
          pressed={state.loop}
          onPressedChange={(on) => {
            if (on && !state.selection) selectLoopBars(first, last);
            else player.setLoop(on);
          }}
          {...usageAttributes("transport.loop", state.loop ? "off" : "on")}
        >
          Loop
        </Toggle>
      </div>
    </div>
  );
}
