import { useEffect, useState } from "react";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../kit/dialog";
import { LicencesPage, SettingsDialog } from "../features/settings";
import { ScalesScreen } from "../features/scales";
import { ChordsScreen } from "../features/chords";
import { Placeholder } from "./Placeholder";
import { TunerScreen } from "../features/tuner";
import { StoreScreen } from "../features/store";
import { MetronomeScreen } from "../features/metronome";
import { TodayScreen } from "../features/today";
import { ProgressScreen } from "../features/progress";
import { importFromMenu, ImportReportDialog, importTabs, TabsScreen } from "../features/tabs";
import { ImportDropOverlay, provideImport } from "../features/library";
import { RoutineFormDialog, RoutinesScreen } from "../features/routines";
import { listen } from "../bridge/bridge";
import { chooseExerciseImport, ExerciseFormDialog, ExercisesScreen, importExercises } from "../features/exercises";
import { DeviceLostNotice } from "./DeviceLostNotice";
import { followOpenedFiles } from "../services/openedFiles";
import { throwTestInterfaceError } from "../services/errorReport";
import { OpenWithDialog } from "./OpenWithDialog";
import {
  CrashPrompt,
  FeatureRequestDialog,
  ProblemReportDialog,
  ReportNotices,
  openFeatureRequest,
  openProblemReport,
} from "../features/reports";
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

// Files opened with the application and dropped on the lists import as tabs or exercises.
provideImport("tab", importTabs);
provideImport("exercise", importExercises);

function importExercisesFrom(choose: "filesAndFolders" | "folder"): void {
  const title = choose === "folder" ? "Import Exercise Folder" : "Import Exercises";
  chooseExerciseImport(choose, title).catch((error: unknown) => logError("import", error));
}

function importTabsFrom(choose: "filesAndFolders" | "folder"): void {
  importFromMenu(choose).catch((error: unknown) => logError("import", error));
}

function Screen({ route }: { route: Route }) {
  switch (route.destination) {
    case "today":
      return <TodayScreen />;
    case "tuner":
      return <TunerScreen />;
    case "metronome":
      return <MetronomeScreen />;
    case "progress":
      return <ProgressScreen />;
    case "tabs":
      return <TabsScreen openId={route.rest[0] ?? null} editing={route.rest[1] === "edit"} />;
    case "exercises":
      return <ExercisesScreen openId={route.rest[0] ?? null} editing={route.rest[1] === "edit"} />;
    case "routines":
      return <RoutinesScreen openId={route.rest[0] ?? null} editing={route.rest[1] === "edit"} />;
    case "store":
      return <StoreScreen />;
    case "scales":
      return <ScalesScreen />;
    case "chords":
      return <ChordsScreen />;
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
    "menu-import-exercises": () => importExercisesFrom("filesAndFolders"),
    "menu-import-exercise-folder": () => importExercisesFrom("folder"),
    "menu-import-tabs": () => importTabsFrom("filesAndFolders"),
    "menu-import-tab-folder": () => importTabsFrom("folder"),
    "toggle-sidebar": toggleSidebar,
    "menu-report-problem": openProblemReport,
    "menu-request-feature": openFeatureRequest,
    "dev-interface-error": throwTestInterfaceError,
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
      <ExerciseFormDialog />
      <RoutineFormDialog />
      <ImportDropOverlay destination={route.destination} />
      <ImportReportDialog />
      <DeviceLostNotice />
      <ProblemReportDialog />
      <FeatureRequestDialog />
      <CrashPrompt />
      <ReportNotices />
      <WelcomeDialog />
      <UpdatesHost />
    </>
  );
}
