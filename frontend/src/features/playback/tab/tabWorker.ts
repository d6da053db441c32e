// The tab worker: reads a tab, and builds its performance when it is opened, off the page (see
// prepareTab.ts).
import { serveTabWorker, type TabWorkerScope } from "./prepareTab";
import { warmUpReader } from "./worker/warmUp";

serveTabWorker(self as unknown as TabWorkerScope);
// a job that comes meanwhile waits for it, at most the reading of a small tab
void warmUpReader();
