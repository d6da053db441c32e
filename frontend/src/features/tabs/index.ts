// The Tabs screen, the tab imports the menus and the open-with dialog start, and their report.
export { importFromMenu, importTabs } from "./importTabs";
export { ImportReportDialog } from "./ImportReportDialog";
export { TabsScreen } from "./TabsScreen";
export { useTabPlaying } from "./tabPlayer";
