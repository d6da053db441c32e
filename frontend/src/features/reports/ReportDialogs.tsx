// The problem report and feature request dialogs; their forms arrive with the reports themselves.
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { featureRequestOpen, problemReportOpen } from "./overlays";

export function ProblemReportDialog() {
  const open = problemReportOpen.use();
  return (
    <Dialog open={open} onOpenChange={(next) => problemReportOpen.set(next)}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Report a Problem</DialogTitle>
          <DialogDescription>Problem reports can't be sent from this version yet.</DialogDescription>
        </DialogHeader>
        <DialogFooter showCloseButton />
      </DialogContent>
    </Dialog>
  );
}

export function FeatureRequestDialog() {
  const open = featureRequestOpen.use();
  return (
    <Dialog open={open} onOpenChange={(next) => featureRequestOpen.set(next)}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Request a Feature</DialogTitle>
          <DialogDescription>Feature requests can't be sent from this version yet.</DialogDescription>
        </DialogHeader>
        <DialogFooter showCloseButton />
      </DialogContent>
    </Dialog>
  );
}
