// A tab exercise's score: read from the library, prepared, and drawn with the playback cursor.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Exercise } from "../../bridge/records";
import { libraryApi } from "../../services/library/libraryApi";
import { logError } from "../../services/log";
import type { TabModel } from "../../score/tabModel";
import { PlaybackCursor, problemKind, TabScore, type Line, type TabFileProblem } from "../../features/notation";
import { extractBars } from "../../score/barRanges";
import {
  openTabFile,
  readProblemOf,
  tabLoadedPiece,
  tabPlayerPosition,
  tabPlayerStore,
  tabSelectBars,
  tabView,
  barActionOf,
  type Retuned,
} from "../../features/playback/tab";
import { exercisePlayer as player } from "../../features/playback/exercise";
import { TabLoadFailure, TabReadingStatus } from "../TabReading";

// A tab exercise's file once prepared in its retuning, "failed" when it could not be, null meanwhile.
export type PreparedScore = Retuned | "failed" | null;

type TabState =
  { state: "preparing" } | { state: "ready"; retuned: Retuned; retuning: string } | { state: "failed"; reason: TabFileProblem };

export function TabExercise({ exercise, onReady }: { exercise: Exercise; onReady: (score: PreparedScore) => void }) {
  const [prep, setPrep] = useState<TabState>({ state: "preparing" });
  const [drawn, setDrawn] = useState(false);
  // a failed opening is tried again from the file on "Try Again"; a reading can be cancelled
  const [attempt, setAttempt] = useState(0);
  const aborter = useRef(new AbortController());
  const retuning = JSON.stringify(exercise.retuning);
  useEffect(() => {
    let current = true;
    const signal = aborter.current.signal;
    libraryApi
      .readExercise(exercise.id)
      .then(
        (bytes) =>
          openTabFile(bytes, exercise.retuning, { signal }).then(
            (opened) => {
              if (!current) return;
              setDrawn(false);
              setPrep({ state: "ready", retuned: opened, retuning });
            },
            (error: unknown) => {
              logError("exercises", error);
              if (current) setPrep({ state: "failed", reason: readProblemOf(error) });
            },
          ),
        (error: unknown) => {
          logError("exercises", error);
          if (current) setPrep({ state: "failed", reason: problemKind(error) });
        },
      )
      .catch(() => undefined);
    return () => {
      current = false;
    };
    // read again only for another retuning, or to try again
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [exercise.id, retuning, attempt]);
  const tryAgain = () => {
    aborter.current = new AbortController();
    setDrawn(false);
    setPrep({ state: "preparing" });
    setAttempt((n) => n + 1);
  };
  const ready = prep.state === "ready" ? prep : null;
  const failed = prep.state === "failed";
  useEffect(() => {
    if (!failed) return;
    onReady("failed");
    return () => onReady(null);
  }, [failed, onReady]);
  useEffect(() => {
    if (!ready) return;
    const { score, model, plan } = ready.retuned;
    const close = player.openTabExercise(exercise.id, { score, model, shift: plan?.shift ?? null });
    onReady(ready.retuned);
    return () => {
      onReady(null);
      close();
    };
    // the session follows the loaded file; tempo and practice reach it through the player
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, exercise.id]);
  if (prep.state === "failed")
    return <TabLoadFailure title="Could Not Load Exercise" problem={prep.reason} usage="exercise.retry" onRetry={tryAgain} />;
  return (
    <>
      {ready ? (
        // a retuned file is drawn afresh
        <ExerciseScore key={ready.retuning} exercise={exercise} model={ready.retuned.model} onRendered={() => setDrawn(true)} />
      ) : null}
      {!drawn ? (
        <TabReadingStatus
          label="Preparing exercise…"
          reading={!ready}
          usage="exercise.read-cancel"
          onCancel={() => {
            aborter.current.abort();
            setPrep({ state: "failed", reason: "cancelled" });
          }}
        />
      ) : null}
    </>
  );
}

function ExerciseScore({ exercise, model, onRendered }: { exercise: Exercise; model: TabModel; onRendered: () => void }) {
  const view = tabView.use();
  const st = tabPlayerStore.use();
  const content = exercise.content.type === "tab" ? exercise.content : null;
  const main = content ? Math.min(Math.max(0, content.track), model.tracks.length - 1) : 0;
  const [shown] = useState(() => extractBars(model, main, content?.bars ?? null));
  const passes = tabLoadedPiece()?.performance.passes ?? [];
  const homeTick = st.loop && st.selection ? (passes.find((p) => p.bar === st.selection!.first)?.start ?? 0) : 0;
  const tickAt = useCallback((time: number) => tabPlayerPosition(performance.timeOrigin + time), []);
  const header = (
    <header className="px-8 pt-6 pb-2">
      <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">{exercise.name}</h1>
    </header>
  );
  return (
    <TabScore
      model={shown}
      track={0}
      notation={view.notation}
      zoom={view.zoom}
      opensAt={st.loop && st.selection ? st.selection.first : null}
      preparing={false}
      header={header}
      overlay={(lines: Line[], scroller: HTMLElement | null) => (
        <PlaybackCursor
          lines={lines}
          zoom={view.zoom}
          masterBars={shown.masterBars}
          scroller={scroller}
          passes={passes}
          tickAt={tickAt}
          transport={st.transport.status}
          moving={st.moving}
          homeTick={homeTick}
          selection={st.selection}
          loop={st.loop}
          onSelect={(event) => tabSelectBars(barActionOf(event))}
        />
      )}
      onRendered={onRendered}
      onFailed={(error) => logError("exercises", error)}
    />
  );
}
