// The open tab's side panel: the song's details, the mixer, the player's notes and the reset of
// everything the player changed. It folds into a rail that is remembered between runs.
import { PanelRightCloseIcon, PanelRightOpenIcon } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import type { Tab } from "../../bridge/records";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/dialog";
import { LabelledTooltip } from "../../kit/tooltip";
import { tracksColumn } from "../../services/settings";
import { usageAttrs } from "../../services/usage";
import { useUserTunings } from "../tunings";
import { MixerPlaceholder, MixerRows, type MixerTrack, trackName } from "../../widgets/MixerRows";
import { resetLines } from "./resetTab";
import type { Retuned } from "../playback/tab";
import { SongDetails, storeRetuning } from "./SongDetails";
import { TabNotes } from "./TabNotes";
import { tabPlayer as player } from "../playback/tab";

const railButton =
  "flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]";

const heading = "m-0 text-callout font-semibold tracking-wide text-text-3 uppercase";

export interface TracksPanelProps {
  tab: Tab;
  // null while the score is prepared, and after it failed
  retuned: Retuned | null;
  track: number | null;
  failed: boolean;
  onShow: (track: number) => void;
  // shown as its rail for want of room; its expand button then calls onUnfold
  folded?: boolean;
  onUnfold?: () => void;
}

export function TracksPanel(props: TracksPanelProps) {
  const railed = tracksColumn.use() || !!props.folded;
  if (railed)
    return (
      <aside aria-label="Tracks" className="flex w-11 shrink-0 flex-col items-center gap-3 border-l border-border-soft py-3">
        <LabelledTooltip label="Expand Tracks" side="left">
          <button
            type="button"
            aria-label="Expand Tracks"
            className={railButton}
            onClick={() => {
              if (props.folded) props.onUnfold?.();
              tracksColumn.set(false);
            }}
            {...usageAttrs("column.right", "expand")}
          >
            <PanelRightOpenIcon className="size-4" />
          </button>
        </LabelledTooltip>
        <span className={classNames(heading, "[writing-mode:vertical-rl]")}>Tracks</span>
      </aside>
    );
  return (
    <aside aria-label="Tracks" className="flex w-[380px] shrink-0 flex-col border-l border-border-soft">
      <header className="flex h-12 shrink-0 items-center justify-between gap-2 pr-2 pl-4">
        <h2 className="m-0 text-heading font-semibold">Tracks</h2>
        <LabelledTooltip label="Collapse Tracks" side="left">
          <button
            type="button"
            aria-label="Collapse Tracks"
            className={railButton}
            onClick={() => tracksColumn.set(true)}
            {...usageAttrs("column.right", "collapse")}
          >
            <PanelRightCloseIcon className="size-4" />
          </button>
        </LabelledTooltip>
      </header>
      <PanelBody {...props} />
    </aside>
  );
}

function PanelBody({ tab, retuned, track, failed, onShow }: TracksPanelProps) {
  const tracks = useMemo<MixerTrack[]>(() => {
    if (!retuned) return [];
    const score = retuned.score;
    return player
      .soundTracksOf(score, player.audibleTracks(score))
      .map((sound) => ({ sound, name: trackName({ index: sound.index, name: score.tracks[sound.index]?.name ?? "" }) }));
  }, [retuned]);
  return (
    <>
      <div className="flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto px-4 pt-1 pb-4">
        <SongDetails tab={tab} retuned={retuned} track={track} failed={failed} />
        <Section title="Tracks">
          {retuned ? (
            <MixerRows
              tracks={tracks}
              shown={track}
              onShow={onShow}
              onSound={(index, choice) => player.chooseTrackSound(tab.id, index, choice)}
            />
          ) : failed ? null : (
            <MixerPlaceholder />
          )}
        </Section>
        <TabNotes id={tab.id} stored={tab.notes} />
      </div>
      <footer className="shrink-0 border-t border-border-soft px-4 py-3">
        <ResetTab tab={tab} ready={retuned !== null && !failed} />
      </footer>
    </>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      <h3 className={heading}>{title}</h3>
      {children}
    </section>
  );
}

function ResetTab({ tab, ready }: { tab: Tab; ready: boolean }) {
  const st = player.tabPlayerStore.use();
  const own = useUserTunings();
  const [asking, setAsking] = useState(false);
  const lines = resetLines(st, tab.retuning, own);
  const still = st.transport.status === "stopped" || st.transport.status === "paused";
  const enabled = ready && still && lines.length > 0;
  const reset = () => {
    setAsking(false);
    player.resetPractice();
    if (tab.retuning) storeRetuning(tab.id, null);
  };
  return (
    <>
      <Button
        variant="outline"
        size="sm"
        className="w-full"
        disabled={!enabled}
        onClick={() => setAsking(true)}
        {...usageAttrs("tabs.reset")}
      >
        Reset Tab to Defaults
      </Button>
      <AlertDialog open={asking} onOpenChange={(open) => !open && setAsking(false)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>{`Reset “${tab.title}” to Defaults?`}</AlertDialogTitle>
            <AlertDialogDescription render={<div />}>
              <ul className="m-0 flex list-none flex-col gap-0.5 p-0">
                {lines.map((line) => (
                  <li key={line}>{line}</li>
                ))}
              </ul>
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel {...usageAttrs("tabs.reset.confirm", "no")}>Cancel</AlertDialogCancel>
            <AlertDialogAction onClick={reset} {...usageAttrs("tabs.reset.confirm", "yes")}>
              Reset
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}
