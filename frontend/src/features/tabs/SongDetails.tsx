// The open tab's "Song" rows, with the way into changing the tuning it is played in.
import { useMemo, useState } from "react";
import type { Tab } from "../../bridge/records";
import { refreshCollection } from "../../bridge/query";
import { Button } from "../../kit/button";
import { logError } from "../../services/log";
import { usageAttrs } from "../../services/usage";
import { tabPlayerStore } from "./tabPlayer";
import { libraryApi } from "../library/libraryApi";
import { useUserTunings } from "../tuner/TuningPicker";
import { ChangeTuningDialog } from "./ChangeTuningDialog";
import type { Retuned } from "./retune";
import { songDetailsRows } from "./songDetails";
import { detectSongKey } from "./songKey";

export function SongDetails({ tab, retuned, track }: { tab: Tab; retuned: Retuned; track: number }) {
  const own = useUserTunings();
  const [changing, setChanging] = useState(false);
  const status = tabPlayerStore.use().transport.status;
  const sounding = status === "playing" || status === "countingIn";
  const songKey = useMemo(() => detectSongKey(retuned.score), [retuned]);
  const original = retuned.tracks[track];
  const rows = songDetailsRows(
    tab,
    retuned.score,
    track,
    songKey,
    own,
    original ? { plan: retuned.plan, original: { strings: original.strings, capo: original.capo } } : null,
  );
  const retune = (retuning: Tab["retuning"]) => {
    libraryApi
      .setTabRetuning(tab.id, retuning)
      .then(() => refreshCollection("tabs"))
      .catch((error: unknown) => logError("tabs", error));
  };
  return (
    <section aria-label="Song" className="flex flex-col gap-1 pt-4">
      <h2 className="m-0 text-headline font-semibold">Song</h2>
      <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-2 gap-y-1 text-callout">
        {rows.map((row) => (
          <div key={row.label} className="contents">
            <dt className="text-text-2">{row.label}</dt>
            <dd className="m-0 min-w-0">
              <span className="break-words">{row.value}</span>
              {row.lines.map((line) => (
                <span key={line.text} className="block text-text-2">
                  {line.text}
                </span>
              ))}
              {row.caution ? <span className="block text-bad-text">{row.caution}</span> : null}
              {row.changeTuning && original && !original.percussion ? (
                <Button
                  size="xs"
                  variant="link"
                  className="px-0"
                  disabled={sounding}
                  onClick={() => setChanging(true)}
                  {...usageAttrs("tabs.tuning")}
                >
                  Change Tuning…
                </Button>
              ) : null}
            </dd>
          </div>
        ))}
      </dl>
      {changing ? (
        <ChangeTuningDialog
          open
          onClose={() => setChanging(false)}
          tracks={retuned.tracks}
          track={track}
          retuning={tab.retuning}
          plan={retuned.plan}
          onConfirm={retune}
        />
      ) : null}
    </section>
  );
}
