// What a tab's view shows while the tab is read and when it could not be opened, for the Tabs
// screen and the tab exercises: a reading that goes on for a few seconds says so and can be
// cancelled, and a failure says why and can be tried again.
import { useEffect, useState } from "react";
import { Button } from "../kit/button";
import { Spinner } from "../kit/spinner";
import { usageAttrs } from "../services/usage";
import { tabFileProblem, type TabFileProblem } from "../features/notation";

// Past this, a reading is slow enough to be told apart from an ordinary opening.
export const stillReadingMs = 3000;

export function TabReadingStatus({
  label,
  reading,
  usage,
  onCancel,
}: {
  label: string;
  // the tab worker is still at it (not the drawing that follows)
  reading: boolean;
  usage: string;
  onCancel: () => void;
}) {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    if (!reading) return;
    const timer = setTimeout(() => setSlow(true), stillReadingMs);
    return () => {
      clearTimeout(timer);
      setSlow(false);
    };
  }, [reading]);
  const still = slow && reading;
  return (
    <div className="absolute inset-0 flex flex-col items-center justify-center gap-3 text-text-2">
      <div role="status" className="flex items-center gap-2">
        <Spinner />
        <span>{still ? "Still reading the tab…" : label}</span>
      </div>
      {still ? (
        <Button variant="outline" size="sm" onClick={onCancel} {...usageAttrs(usage)}>
          Cancel
        </Button>
      ) : null}
    </div>
  );
}

export function TabLoadFailure({
  title,
  problem,
  usage,
  onRetry,
}: {
  title: string;
  problem: TabFileProblem;
  usage: string;
  onRetry: () => void;
}) {
  return (
    <div className="min-h-0 flex-1 px-8 pt-7">
      <div role="alert">
        <h1 className="m-0 font-heading text-title font-bold">{title}</h1>
        <p className="text-text-2">{tabFileProblem(problem)}</p>
      </div>
      <Button variant="outline" className="mt-4" onClick={onRetry} {...usageAttrs(usage)}>
        Try Again
      </Button>
    </div>
  );
}
