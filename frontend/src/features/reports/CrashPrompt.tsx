// The prompt after a crash of the last run: offers a report about it, once the consent question
// is out of the way.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "../../bridge/bridge";
import { queryClient } from "../../bridge/query";
import type { PendingCrash } from "../../bridge/records";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/dialog";
import { Button } from "../../kit/button";
import { useSharingState } from "../../services/sharing";
import { noUsage } from "../../services/usage";
import { createStore } from "../../services/store";
import { openReportDialog } from "./overlays";

export const pendingCrashQuery = {
  queryKey: ["crash"] as const,
  queryFn: async (): Promise<PendingCrash | null> => (await invoke("crash_pending")) ?? null,
  staleTime: Infinity,
  gcTime: Infinity,
};

export function dismissCrash(): Promise<void> {
  return invoke("crash_dismiss").then(() => {
    queryClient.setQueryData(["crash"], null);
  });
}

// True once the user acted on the prompt, for as long as the page lives.
export const crashSetAside = createStore(false);

export function CrashPrompt() {
  const crash = useQuery(pendingCrashQuery);
  const sharing = useSharingState();
  const aside = crashSetAside.use();
  const consentWaiting = sharing === undefined || (sharing.available && !sharing.asked);
  const open = !!crash.data && !aside && !consentWaiting;
  const act = () => crashSetAside.set(true);
  const notNow = () => {
    act();
    void dismissCrash().catch(() => undefined);
  };
  const sendReport = () => {
    act();
    openReportDialog(true);
  };
  return (
    <AlertDialog open={open} onOpenChange={(next) => !next && !crashSetAside.get() && notNow()}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>Quavelin quit unexpectedly</AlertDialogTitle>
          <AlertDialogDescription>
            It looks like Quavelin quit unexpectedly. Help us improve Quavelin by sending us the crash report.
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel {...noUsage} onClick={notNow}>
            Not Now
          </AlertDialogCancel>
          <Button {...noUsage} onClick={sendReport}>
            Send Report…
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
