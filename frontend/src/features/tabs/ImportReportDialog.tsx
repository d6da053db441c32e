// What an import refused: the report stays until "OK".
import { Button } from "../../kit/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { usageAttrs } from "../../services/usage";
import { importReport } from "../playback/tab";

export function ImportReportDialog() {
  const shown = importReport.use();
  const close = () => {
    importReport.set(null);
    shown?.then?.();
  };
  return (
    <Dialog open={shown !== null} onOpenChange={(open) => !open && close()}>
      <DialogContent className="wide:max-w-md" showCloseButton={false}>
        <DialogHeader>
          <DialogTitle>{shown?.report.title}</DialogTitle>
        </DialogHeader>
        {shown && shown.report.lines.length > 0 && (
          <ul aria-label="Not imported" className="m-0 flex max-h-64 list-disc flex-col gap-1 overflow-y-auto pl-5 text-body">
            {shown.report.lines.map((line, index) => (
              <li key={index}>{line}</li>
            ))}
          </ul>
        )}
        <DialogFooter>
          <Button onClick={close} {...usageAttrs("tabs.import.report")}>
            OK
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
