// The "Change Tuning" dialog: a tuning and capo for the shown track, the ways the tab can follow
// it and what each costs. The tunings offered are those of the track's instrument.
import { CheckIcon, TriangleAlertIcon } from "lucide-react";
import { useMemo, useState } from "react";
import type { Retuning } from "../../bridge/records";
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { RadioGroup, RadioGroupItem } from "../../kit/radio-group";
import { NumberField } from "../../kit/value-controls";
import { recordControlUse } from "../../services/usage";
import { guessInstrument, matchTuning, tabTuning, type Tuning } from "../../theory/tunings";
import { TuningMenu, useUserTunings } from "../../features/tunings";
import {
  retuneWays,
  retuningOfWay,
  type RetunePlan,
  type RetuneTrack,
  type RetuneWay,
  type Target,
} from "../../features/playback/tab";
import { everyNoteFits, tuningBackNote, wayDescription, wayLabel } from "./retuneTexts";

// The shown track's tuning as it plays now: the plan's when placed, the raised strings with the
// file's capo when raised, else the file's.
export function currentTarget(tracks: RetuneTrack[], track: number, plan: RetunePlan | null): Target {
  const info = tracks[track]!;
  const planned = plan?.tracks[track];
  if (planned?.kind === "placed") return { strings: planned.strings, capo: planned.capo };
  if (planned?.kind === "raised") return { strings: planned.strings, capo: info.capo };
  return { strings: info.strings, capo: info.capo };
}

export function shownWay(ways: RetuneWay[], chosenShift: number | null): RetuneWay {
  return (chosenShift !== null ? ways.find((w) => w.kind !== "original" && w.shift === chosenShift) : undefined) ?? ways[0]!;
}

const sameRetuning = (a: Retuning | null, b: Retuning | null) =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.track === b.track &&
    a.capo === b.capo &&
    a.shift === b.shift &&
    a.strings.length === b.strings.length &&
    a.strings.every((s, i) => s === b.strings[i]));

export function ChangeTuningDialog({
  open,
  onClose,
  tracks,
  names,
  audible,
  track,
  retuning,
  plan,
  onConfirm,
}: {
  open: boolean;
  onClose: () => void;
  tracks: RetuneTrack[];
  // the score's track names, and the tracks that sound
  names: readonly string[];
  audible: ReadonlySet<number>;
  track: number;
  retuning: Retuning | null;
  plan: RetunePlan | null;
  onConfirm: (retuning: Retuning | null) => void;
}) {
  const start = currentTarget(tracks, track, plan);
  const [target, setTarget] = useState<Target>(start);
  const [chosen, setChosen] = useState<number | null>(retuning && retuning.track === track ? retuning.shift : null);
  const ways = useMemo(() => retuneWays(tracks, track, target), [tracks, track, target]);
  const way = shownWay(ways, chosen);
  const next = retuningOfWay(way, track, target);
  const unchanged = sameRetuning(next, retuning);
  const own = useUserTunings();
  const tuningOf = (strings: readonly number[]): Tuning =>
    matchTuning({ strings, capo: 0 }, own)?.tuning ?? tabTuning(strings, guessInstrument(strings) ?? "guitar");
  const instrument = tuningOf(tracks[track]!.strings).instrument;
  const place = useMemo(() => ({ tab: instrument }), [instrument]);
  // a picked tuning keeps its own name though a built-in one has the same strings
  const [picked, setPicked] = useState<Tuning | null>(null);
  const shown =
    picked && picked.strings.length === target.strings.length && picked.strings.every((s, i) => s === target.strings[i])
      ? picked
      : tuningOf(target.strings);
  const note = tuningBackNote({
    tracks,
    names,
    audible,
    shown: track,
    stored: retuning,
    next,
    tuningName: (strings) => tuningOf(strings).name,
  });
  const confirm = () => {
    if (unchanged) return;
    recordControlUse("retune.confirm", "button", { option: "yes" });
    onConfirm(next);
    onClose();
  };
  const cancel = () => {
    recordControlUse("retune.confirm", "button", { option: "no" });
    onClose();
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        className="wide:max-w-[480px]"
        onKeyDown={(e) => {
          const el = e.target as HTMLElement;
          if (e.key === "Enter" && el.tagName !== "BUTTON" && el.tagName !== "INPUT") confirm();
        }}
      >
        <DialogHeader>
          <DialogTitle>Change Tuning</DialogTitle>
        </DialogHeader>
        <div className="flex items-end gap-3">
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <span aria-hidden className="text-callout text-text-2">
              Tuning
            </span>
            <TuningMenu
              tuning={shown}
              place={place}
              onTuning={(next) => {
                setPicked(next);
                setTarget({ strings: [...next.strings], capo: target.capo });
                setChosen(null);
              }}
            />
          </div>
          <label className="flex flex-col gap-1">
            <span className="text-callout text-text-2">Capo</span>
            <NumberField
              aria-label="Capo"
              value={target.capo}
              min={0}
              max={12}
              usage="retune.capo"
              onChange={(capo) => {
                setTarget({ strings: target.strings, capo });
                setChosen(null);
              }}
            />
          </label>
        </div>
        {ways.length > 1 ? (
          <RadioGroup
            aria-label="Way"
            value={way.kind}
            onValueChange={(kind) => {
              const picked = ways.find((w) => w.kind === kind);
              if (!picked) return;
              recordControlUse("retune.way", "button", { option: picked.kind });
              setChosen(picked.shift);
            }}
          >
            {ways.map((w) => (
              <label key={w.kind} className="flex items-start gap-2">
                <RadioGroupItem value={w.kind} className="mt-1" />
                <span>
                  <span className="block text-body font-medium">{wayLabel(w)}</span>
                  <WayText way={w} />
                </span>
              </label>
            ))}
          </RadioGroup>
        ) : (
          <WayText way={way} />
        )}
        {note ? <p className="m-0 text-callout text-text-2">{note}</p> : null}
        <DialogFooter>
          <Button variant="outline" onClick={cancel}>
            Cancel
          </Button>
          <Button disabled={unchanged} onClick={confirm}>
            Change Tuning
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function WayText({ way }: { way: RetuneWay }) {
  const counted = way.kind === "samePitch" || way.kind === "movedToFit";
  return (
    <span className="flex items-start gap-1 text-callout text-text-3">
      {counted &&
        (everyNoteFits(way.counts) ? (
          <CheckIcon aria-label="Every note fits" className="mt-0.5 size-4 shrink-0" />
        ) : (
          <TriangleAlertIcon aria-label="Some notes move" className="mt-0.5 size-4 shrink-0" />
        ))}
      {wayDescription(way)}
    </span>
  );
}
