// The open tab's "Song" rows, with the way into changing the tuning it is played in.
import { TriangleAlertIcon } from "lucide-react";
import { useMemo, useState } from "react";
import type { Tab } from "../../bridge/records";
import { libraryMutation, refreshCollection, runMutation } from "../../bridge/query";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import { Skeleton } from "../../kit/skeleton";
import { LabelledTooltip } from "../../kit/tooltip";
import { logError } from "../../services/log";
import { usageAttrs } from "../../services/usage";
import { tabPlayerStore, detectSongKey } from "../playback/tab";
import { libraryApi } from "../../services/library/libraryApi";
import { openInScales } from "./openInScales";
import { newForm, TuningEditor, useUserTunings, type TuningEditing } from "../tunings";
import { RetuneButtons, retunedTrack } from "../../widgets/retune";
import type { Retuned } from "../playback/tab";
import { type DetailsLine, songDetailsRows } from "./songDetails";

export function storeRetuning(id: Tab["id"], retuning: Tab["retuning"]): void {
  runMutation(
    libraryMutation("tabs", "retune", async () => {
      await libraryApi.setTabRetuning(id, retuning);
      await refreshCollection("tabs");
    }),
    undefined,
  ).catch((error: unknown) => logError("tabs", error));
}

function ScaleLink({
  line,
  usage,
  onOpen,
}: {
  line: DetailsLine & { link: NonNullable<DetailsLine["link"]> };
  usage: string;
  onOpen: (link: NonNullable<DetailsLine["link"]>) => void;
}) {
  return (
    <LabelledTooltip label="Open in Scales">
      <Button
        size="xs"
        variant="link"
        className="h-auto px-0 text-left whitespace-normal"
        onClick={() => onOpen(line.link)}
        {...usageAttrs(usage, line.link.pattern)}
      >
        {line.text}
      </Button>
    </LabelledTooltip>
  );
}

// what the score tells fades in once it is read
const fadesIn = (label: string) => label !== "Title" && label !== "Artist";

// `retuned` is null while the score loads: the title and artist show at once, the rest after.
export function SongDetails({
  tab,
  retuned,
  track,
  failed = false,
}: {
  tab: Tab;
  retuned: Retuned | null;
  track: number | null;
  failed?: boolean;
}) {
  const own = useUserTunings();
  const [saving, setSaving] = useState<TuningEditing | null>(null);
  const status = tabPlayerStore.use().transport.status;
  const sounding = status === "playing" || status === "countingIn";
  const songKey = useMemo(() => (retuned ? detectSongKey(retuned.score) : null), [retuned]);
  const original = retuned && track !== null ? retuned.tracks[track] : undefined;
  const rows = songDetailsRows(
    tab,
    retuned?.score ?? null,
    track ?? 0,
    songKey,
    own,
    retuned && track !== null ? retunedTrack(retuned, track) : null,
  );
  const retune = (retuning: Tab["retuning"]) => storeRetuning(tab.id, retuning);
  const openScale = (link: NonNullable<DetailsLine["link"]>) => openInScales(link, songKey?.guitar ?? null, own);
  return (
    <section aria-label="Song" className="flex flex-col gap-2">
      <h3 className="m-0 text-callout font-semibold tracking-wide text-text-3 uppercase">Song</h3>
      <dl className="m-0 grid grid-cols-[4.5rem_1fr] gap-x-3 gap-y-1.5 text-callout">
        {rows.map((row) => (
          <div key={row.label} className="contents">
            <dt className={classNames("text-text-3", fadesIn(row.label) && "entry")}>{row.label}</dt>
            <dd className={classNames("m-0 flex min-w-0 flex-col items-start", fadesIn(row.label) && "entry")}>
              <span className="flex items-center gap-1.5">
                {row.link ? (
                  <ScaleLink line={{ text: row.value, link: row.link }} usage="tabs.song-scale" onOpen={openScale} />
                ) : (
                  <span className="break-words">{row.value}</span>
                )}
                {row.caution ? (
                  <LabelledTooltip label={row.caution}>
                    <span role="img" aria-label={row.caution} className="text-ok">
                      <TriangleAlertIcon className="size-3.5" />
                    </span>
                  </LabelledTooltip>
                ) : null}
              </span>
              {row.lines.map((line) =>
                line.link ? (
                  <ScaleLink
                    key={line.text}
                    line={{ ...line, link: line.link }}
                    usage="tabs.song-second-scale"
                    onOpen={openScale}
                  />
                ) : (
                  <span key={line.text} className="text-text-3">
                    {line.text}
                  </span>
                ),
              )}
              {original && !original.percussion && (row.changeTuning || row.originalTuning || row.saveTuning) ? (
                <span className="flex flex-wrap gap-x-3">
                  {row.saveTuning ? (
                    <Button
                      size="xs"
                      variant="link"
                      className="px-0"
                      onClick={() => setSaving({ form: newForm(row.saveTuning!), itself: null })}
                      {...usageAttrs("tabs.save-tuning")}
                    >
                      Save as Custom Tuning…
                    </Button>
                  ) : null}
                  <RetuneButtons
                    row={row}
                    retuned={retuned!}
                    track={track!}
                    retuning={tab.retuning}
                    disabled={sounding}
                    usage={{ change: "tabs.tuning", original: "tabs.tuning-original" }}
                    onRetune={retune}
                  />
                </span>
              ) : null}
            </dd>
          </div>
        ))}
      </dl>
      {!retuned && !failed ? (
        <div role="status" aria-label="Loading song details" className="flex flex-col gap-2 pt-1">
          <Skeleton className="h-3 w-3/5" />
          <Skeleton className="h-3 w-2/5" />
        </div>
      ) : null}
      <TuningEditor editing={saving} own={own} onClose={() => setSaving(null)} />
    </section>
  );
}
