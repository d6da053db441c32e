// The tab worker: reads a tab, and builds its performance when it is opened, off the page (see
// prepareTab.ts).
import { serveTabWorker, type TabWorkerScope } from "./prepareTab";

serveTabWorker(self as unknown as TabWorkerScope);
