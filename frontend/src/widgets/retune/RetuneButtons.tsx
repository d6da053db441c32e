// "Change Tuning…" and "Original Tuning" under a file's tuning row, with the dialog the first
// opens. The stored retuning is the caller's: a tab's or a tab exercise's.
import { useState } from "react";
import type { Retuning } from "../../bridge/records";
import { Button } from "../../kit/button";
import { usageAttrs } from "../../services/usage";
import { tabPlayer, type Retuned } from "../../features/playback/tab";
import { ChangeTuningDialog } from "./ChangeTuningDialog";
import type { DetailsRow } from "./tuningRows";

export function RetuneButtons({
  row,
  retuned,
  track,
  retuning,
  disabled,
  usage,
  onRetune,
}: {
  row: DetailsRow;
  retuned: Retuned;
  track: number;
  retuning: Retuning | null;
  // while the file plays or counts in
  disabled: boolean;
  usage: { change: string; original: string };
  onRetune: (retuning: Retuning | null) => void;
}) {
  const [changing, setChanging] = useState(false);
  return (
    <>
      {row.changeTuning ? (
        <Button
          size="xs"
          variant="link"
          className="px-0"
          disabled={disabled}
          onClick={() => setChanging(true)}
          {...usageAttrs(usage.change)}
        >
          Change Tuning…
        </Button>
      ) : null}
      {row.originalTuning ? (
        <Button
          size="xs"
          variant="link"
          className="px-0"
          disabled={disabled}
          onClick={() => onRetune(null)}
          {...usageAttrs(usage.original)}
        >
          Original Tuning
        </Button>
      ) : null}
      {changing ? (
        <ChangeTuningDialog
          open
          onClose={() => setChanging(false)}
          tracks={retuned.tracks}
          names={retuned.score.tracks.map((t) => t.name)}
          audible={tabPlayer.audibleTracks(retuned.score)}
          track={track}
          retuning={retuning}
          plan={retuned.plan}
          onConfirm={onRetune}
        />
      ) : null}
    </>
  );
}
