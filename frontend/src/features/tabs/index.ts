// The Tabs screen, and the tab imports the menus and the open-with dialog start, and their report.
export { importFromMenu, importTabs } from "../playback/tab";
export { ImportReportDialog } from "./ImportReportDialog";
export { TabsScreen } from "./TabsScreen";
// laid out in idle time before the first tab (see the app shell)
export { warmUpLayout } from "../notation";
