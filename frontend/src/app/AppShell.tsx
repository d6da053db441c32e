import { useEffect, useState } from "react";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../kit/dialog";
import { LicencesPage, SettingsDialog } from "../features/settings";
import { Placeholder } from "./Placeholder";
import { TunerScreen } from "../features/tuner";
import { TodayScreen } from "../features/today";
import { ProgressScreen } from "../features/progress";
import { importFromMenu, ImportReportDialog, importTabs, TabsScreen } from "../features/tabs";
import { ExercisesColumn, ImportDropOverlay, provideImport, RoutinesColumn, WithColumn } from "../features/library";
import { invoke, listen } from "../bridge/bridge";
import { DeviceLostNotice } from "./DeviceLostNotice";
import { followOpenedFiles } from "../services/openedFiles";
import { OpenWithDialog } from "./OpenWithDialog";
import { FeatureRequestDialog, openFeatureRequest, openProblemReport, ProblemReportDialog } from "../features/reports";
import { refetchPacks } from "../features/playback";
import { UpdatesHost } from "../features/updates";
import { isMac, platformWord, currentPlatform } from "../services/platform";
import { hasFeature, useCurrentRoute, type Route } from "../services/navigation";
import { applyStoredVolume, sidebarCollapsed, toggleSidebar } from "../services/settings";
import { Sidebar } from "./Sidebar";
import { enterScreen } from "../services/usage";
import { WelcomeDialog } from "./WelcomeDialog";
import { fullScreenState, setSidebarMenu } from "../services/window";
import { logError } from "../services/log";

interface Picker {
  title: string;
  directory: boolean;
}

// The exercise imports come with their screen; until then the shell opens their pickers.

// Files opened with the application and dropped on the lists import as tabs through the tab import.
provideImport("tab", importTabs);
function openPicker({ title, directory }: Picker): void {
  invoke("plugin:dialog|open", { options: { title, directory, multiple: true } }).catch((error: unknown) =>
    logError("import", error),
  );
}

const pickers: Record<string, Picker> = {
  "menu-import-exercises": { title: "Import Exercises", directory: false },
  "menu-import-exercise-folder": { title: "Import Exercise Folder", directory: true },
};

function importTabsFrom(choose: "filesAndFolders" | "folder"): void {
  importFromMenu(choose).catch((error: unknown) => logError("import", error));
}

function Screen({ route }: { route: Route }) {
  switch (route.destination) {
    case "today":
      return <TodayScreen />;
    case "tuner":
      return <TunerScreen />;
    case "progress":
      return <ProgressScreen />;
    case "tabs":
      return <TabsScreen openId={route.rest[0] ?? null} editing={route.rest[1] === "edit"} />;
    case "exercises":
      return (
        <WithColumn column={<ExercisesColumn openId={route.rest[0] ?? null} />}>
          <Placeholder destination="exercises" />
        </WithColumn>
      );
    case "routines":
      return (
        <WithColumn column={<RoutinesColumn openId={route.rest[0] ?? null} />}>
          <Placeholder destination="routines" />
        </WithColumn>
      );
    case "licences":
      return <LicencesPage />;
    default:
      return <Placeholder destination={route.destination} />;
  }
}

function useSubscriptions(events: Record<string, () => void>): void {
  useEffect(() => {
    const stops: (() => void)[] = [];
    let unmounted = false;
    for (const [event, action] of Object.entries(events)) {
      listen(event, action)
        .then((stop) => (unmounted ? stop() : stops.push(stop)))
        .catch((error: unknown) => logError("menu", error));
    }
    return () => {
      unmounted = true;
      for (const stop of stops) stop();
    };
    // the table is fixed for the shell's life
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export function AppShell() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [accountOpen, setAccountOpen] = useState(false);
  const route = useCurrentRoute();
  const collapsed = sidebarCollapsed.use();
  const fullScreen = fullScreenState.use();

  useSubscriptions({
    "open-settings": () => setSettingsOpen(true),
    ...Object.fromEntries(Object.entries(pickers).map(([event, picker]) => [event, () => openPicker(picker)])),
    "menu-import-tabs": () => importTabsFrom("filesAndFolders"),
    "menu-import-tab-folder": () => importTabsFrom("folder"),
    "toggle-sidebar": toggleSidebar,
    "menu-report-problem": openProblemReport,
    "menu-request-feature": openFeatureRequest,
  });

  useEffect(() => {
    applyStoredVolume();
  }, []);

  useEffect(() => {
    enterScreen(route.destination);
  }, [route.destination]);

  useEffect(() => {
    refetchPacks();
  }, []);

  useEffect(() => followOpenedFiles(), []);

  useEffect(() => {
    setSidebarMenu(collapsed);
  }, [collapsed]);

  const titleBar = isMac() && !fullScreen;

  return (
    <>
      <div
        data-shell=""
        className="sidebar-grid grid h-screen overflow-hidden bg-bg text-text"
        style={{
          gridTemplateColumns: `${collapsed ? "var(--sidebar-w-collapsed)" : "var(--sidebar-w)"} minmax(0, 1fr)`,
          gridTemplateRows: `${titleBar ? "var(--titlebar-h)" : "0px"} minmax(0, 1fr)`,
        }}
      >
        {titleBar ? (
          <header data-drag-region="" className="col-span-2 row-start-1 h-8 border-b border-border-soft bg-sidebar" />
        ) : (
          <div className="col-span-2 row-start-1 hidden" />
        )}
        <div className="row-start-2 min-h-0">
          <Sidebar
            current={route.destination}
            collapsed={collapsed}
            onToggle={toggleSidebar}
            onAccount={() => setAccountOpen(true)}
            onSettings={() => setSettingsOpen(true)}
          />
        </div>
        <main className="row-start-2 min-h-0 min-w-0 overflow-hidden">
          <Screen route={route} />
        </main>
      </div>
      <SettingsDialog open={settingsOpen} onOpenChange={setSettingsOpen} />
      {hasFeature("account") && (
        <Dialog open={accountOpen} onOpenChange={setAccountOpen}>
          <DialogContent>
            <DialogHeader>
              <DialogTitle>Account</DialogTitle>
              <DialogDescription>
                Accounts come later. Your progress stays on this {platformWord[currentPlatform()]}.
              </DialogDescription>
            </DialogHeader>
          </DialogContent>
        </Dialog>
      )}
      <OpenWithDialog />
      <ImportDropOverlay destination={route.destination} />
      <ImportReportDialog />
      <DeviceLostNotice />
      <ProblemReportDialog />
      <FeatureRequestDialog />
      <WelcomeDialog />
      <UpdatesHost />
    </>
  );
}
