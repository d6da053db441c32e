// The update and What's New dialogs, mounted once by the shell after its other dialogs.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { listen } from "../../bridge/bridge";
import type { UpdateState } from "../../bridge/records";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/dialog";
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { logError } from "../../services/log";
import { sharingStateQuery } from "../../services/sharing";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { featureDialog, reportDialog } from "../reports";
import { useSomethingSounding } from "../playback/start";
import { parseChanges } from "./parseChanges";
import {
  checkForUpdates,
  markNotesSeen,
  owedNotesQuery,
  pendingCrashQuery,
  restartToUpdate,
  runningNotesQuery,
  updateStateText,
  useRunningVersion,
  useUpdateState,
  type WhatsNewNotes,
} from "./updates";
import { chooseView, type WhatsNewView } from "./whatsNewView";
import { restartAnswered } from "./restartAnswered";

function useMenuEvent(event: string, action: () => void): void {
  const latest = useRef(action);
  useEffect(() => {
    latest.current = action;
  });
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen(event, () => latest.current())
      .then((s) => (gone ? s() : (stop = s)))
      .catch((error: unknown) => logError("menu", error));
    return () => {
      gone = true;
      stop?.();
    };
  }, [event]);
}

// The window's menu is worked with Enter too, and the web view may still be handed that key as
// the dialog the item opened appears: an Enter this soon after opening is the menu's, not the user's.
const menuKeyGrace = 300;

// Enter on the dialog itself (not a repeat, not on a button of its own) acts as its main button.
function useEnterActs(open: boolean, act: () => void) {
  const openedAt = useRef(0);
  useEffect(() => {
    if (open) openedAt.current = performance.now();
  }, [open]);
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "Enter" || event.repeat) return;
    if (event.target !== event.currentTarget && !(event.target as HTMLElement).hasAttribute("data-enter-acts")) return;
    event.preventDefault();
    if (performance.now() - openedAt.current < menuKeyGrace) return;
    act();
  };
}

function CheckForUpdatesDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const state = useUpdateState();
  const running = useRunningVersion();
  // While closed it keeps the last text shown, so the closing animation does not change it.
  const [shown, setShown] = useState<UpdateState>(state);
  if (open && shown !== state) setShown(state);
  const popup = useRef<HTMLDivElement>(null);
  const enter = useEnterActs(open, () => {
    recordControlUse("updates.result", "shortcut");
    onClose();
  });
  return (
    <AlertDialog open={open} onOpenChange={(next) => !next && onClose()}>
      <AlertDialogContent ref={popup} initialFocus={popup} onKeyDown={enter}>
        <AlertDialogHeader>
          <AlertDialogTitle>Check for Updates</AlertDialogTitle>
          <AlertDialogDescription>{updateStateText(shown, running)}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <Button {...usageAttrs("updates.result")} onClick={onClose}>
            OK
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

function RestartPrompt({ version, onAnswer }: { version: string | null; onAnswer: (version: string) => void }) {
  const [kept, setKept] = useState(version);
  if (version !== null && version !== kept) setKept(version);
  const popup = useRef<HTMLDivElement>(null);
  const answer = () => {
    if (kept !== null) onAnswer(kept);
  };
  const restart = () => {
    answer();
    restartToUpdate();
  };
  const enter = useEnterActs(version !== null, () => {
    recordControlUse("updates.restart.confirm", "shortcut", { option: "yes" });
    restart();
  });
  return (
    <AlertDialog open={version !== null} onOpenChange={(next) => !next && answer()}>
      <AlertDialogContent ref={popup} initialFocus={popup} onKeyDown={enter}>
        <AlertDialogHeader>
          <AlertDialogTitle>Quavelin {kept} is ready</AlertDialogTitle>
          <AlertDialogDescription>
            Restart now to use the new version, or later: it runs from the next start.
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <Button variant="outline" {...usageAttrs("updates.restart.confirm", "no")} onClick={answer}>
            Not Now
          </Button>
          <Button {...usageAttrs("updates.restart.confirm", "yes")} onClick={restart}>
            Restart
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

function ChangesBody({ notes, failed }: { notes: WhatsNewNotes | undefined; failed: boolean }) {
  if (failed)
    return <p className="m-0 text-body text-text-2">Quavelin could not read what's new. Check your connection and try again.</p>;
  if (!notes) return null;
  const changes = parseChanges(notes.notes);
  return (
    <div className="flex flex-col gap-4">
      {changes.kinds.map(({ kind, lines }) => (
        <section key={kind} className="flex flex-col gap-1.5">
          <h3 className="m-0 text-caption font-bold tracking-caps text-brand/80 uppercase">{kind}</h3>
          <ul className="m-0 flex list-disc flex-col gap-1 pl-5 text-body text-text-2">
            {lines.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        </section>
      ))}
      {changes.others.length > 0 && (
        <ul className="m-0 flex list-disc flex-col gap-1 pl-5 text-body text-text-2">
          {changes.others.map((line, i) => (
            <li key={i}>{line}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

function WhatsNewDialog({
  view,
  hidden,
  owed,
  onClose,
}: {
  view: WhatsNewView;
  hidden: boolean;
  owed: WhatsNewNotes | null | undefined;
  onClose: () => void;
}) {
  const running = useRunningVersion();
  const help = useQuery({ ...runningNotesQuery, enabled: view === "help" });
  const [shownView, setShownView] = useState<WhatsNewView>(view);
  if (view !== null && view !== shownView) setShownView(view);
  const notes = shownView === "owed" ? (owed ?? undefined) : help.data;
  const failed = shownView === "help" && help.isError;
  const group = useRef<HTMLDivElement>(null);
  const close = () => onClose();
  const open = view !== null && !hidden;
  const enter = useEnterActs(open, () => {
    recordControlUse("updates.whats-new", "shortcut");
    close();
  });
  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()} disablePointerDismissal>
      <DialogContent
        showCloseButton={false}
        initialFocus={group}
        className="flex max-h-[min(640px,calc(100vh-4rem))] w-[calc(100%-2rem)] flex-col gap-0 overflow-hidden p-0 wide:max-w-[480px]"
        onKeyDown={enter}
      >
        <DialogHeader className="shrink-0 border-b border-border-soft px-6 pt-6 pb-4">
          <DialogTitle>What's New in Quavelin {notes?.version || running}</DialogTitle>
          <DialogDescription>Here's what changed since your last version.</DialogDescription>
        </DialogHeader>
        <div
          ref={group}
          role="group"
          aria-label="Changes"
          tabIndex={0}
          data-enter-acts=""
          className="min-h-0 flex-1 overflow-y-auto px-6 py-4 outline-none focus-visible:shadow-[inset_0_0_0_2px_var(--ring)]"
        >
          <ChangesBody notes={notes} failed={failed} />
        </div>
        <DialogFooter className="m-0 shrink-0 px-6 py-4">
          <Button {...usageAttrs("updates.whats-new")} onClick={close}>
            Let’s Rock
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function UpdatesHost() {
  const [checkOpen, setCheckOpen] = useState(false);
  const [view, setView] = useState<WhatsNewView>(null);
  const [helpAsked, setHelpAsked] = useState(false);
  const answered = restartAnswered.use();
  const state = useUpdateState();
  const playing = useSomethingSounding();
  const owedQuery = useQuery(owedNotesQuery);
  const sharing = useQuery(sharingStateQuery);
  const crash = useQuery(pendingCrashQuery);
  const reportOpen = reportDialog.use() !== null;
  const featureOpen = featureDialog.use() !== null;

  useMenuEvent("menu-check-for-updates", () => {
    setCheckOpen(true);
    void checkForUpdates();
  });
  useMenuEvent("menu-whats-new", () => setHelpAsked(true));

  const promptVersion =
    state.kind === "installed" && state.version !== answered && !playing && view === null ? state.version : null;
  // The prompt closes the Check for Updates dialog when it becomes due.
  if (promptVersion !== null && checkOpen) setCheckOpen(false);

  const owed = owedQuery.data !== undefined && owedQuery.data !== null && !owedQuery.isFetching;
  const sheet = reportOpen || featureOpen;
  const ready = sharing.data !== undefined && crash.isFetched;
  const next = chooseView({
    current: view,
    owed,
    helpAsked,
    ready,
    question: sharing.data !== undefined && sharing.data.available && !sharing.data.asked,
    crash: crash.data !== undefined && crash.data !== null,
    sheet,
    playing,
    prompt: promptVersion !== null,
    check: checkOpen,
  });
  // The view is chosen anew on every change of its inputs; choosing one drops the menu's request.
  if (next !== view) setView(next);
  if (next !== null && helpAsked) setHelpAsked(false);

  const closeNotes = () => {
    if (view === "owed") markNotesSeen();
    setView(null);
  };

  return (
    <>
      <CheckForUpdatesDialog open={checkOpen} onClose={() => setCheckOpen(false)} />
      <RestartPrompt version={promptVersion} onAnswer={(v) => restartAnswered.set(v)} />
      <WhatsNewDialog view={view} hidden={checkOpen || sheet} owed={owedQuery.data} onClose={closeNotes} />
    </>
  );
}
