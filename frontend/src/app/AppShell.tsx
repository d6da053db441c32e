import { memo, Suspense, useDeferredValue, useEffect, useState } from "react";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../kit/dialog";
import { TodayScreen } from "../features/today";
import { ImportDropOverlay, provideImport } from "../features/library";
import { listen } from "../bridge/bridge";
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
import { refetchPacks, warmTabWorker } from "../features/playback/start";
import { UpdatesHost } from "../features/updates";
import { currentComputerWord, isMac, logicalModifiers } from "../services/platform";
import { hasFeature, useCurrentRoute, type Route } from "../services/navigation";
import { applyStoredVolume, sidebarCollapsed, toggleSidebar } from "../services/settings";
import { Sidebar } from "./Sidebar";
import { ScreenFocus, screenChosen } from "./screenFocus";
import { rescueLostFocus } from "../kit/focus-return";
import { enterScreen, recordControlUse } from "../services/usage";
import { canHandOverFiles } from "../services/handedFiles";
import { WelcomeDialog } from "./WelcomeDialog";
import { fullScreenState, setSidebarMenu } from "../services/window";
import { logError } from "../services/log";
import { lazyPart, prefetchParts, ScreenLoading, useAfterFirstFrame } from "./lazyParts";

// Only Today's code is in the first chunk; every other screen, and alphaTab with the screens that
// read tabs, arrives as its own chunk (see lazyParts).
const tabs = () => import("../features/tabs");
const exercises = () => import("../features/exercises");
const routines = () => import("../features/routines");
const settings = () => import("../features/settings");
const screens = {
  tabs: lazyPart(() => tabs().then((m) => m.TabsScreen)),
  exercises: lazyPart(() => exercises().then((m) => m.ExercisesScreen)),
  routines: lazyPart(() => routines().then((m) => m.RoutinesScreen)),
  chords: lazyPart(() => import("../features/chords").then((m) => m.ChordsScreen)),
  scales: lazyPart(() => import("../features/scales").then((m) => m.ScalesScreen)),
  metronome: lazyPart(() => import("../features/metronome").then((m) => m.MetronomeScreen)),
  tuner: lazyPart(() => import("../features/tuner").then((m) => m.TunerScreen)),
  progress: lazyPart(() => import("../features/progress").then((m) => m.ProgressScreen)),
  store: lazyPart(() => import("../features/store").then((m) => m.StoreScreen)),
  licences: lazyPart(() => settings().then((m) => m.LicencesPage)),
};
// The dialogs every screen may open; they mount after the first frame (their state waits in their
// features' stores until then).
const dialogs = {
  settings: lazyPart(() => settings().then((m) => m.SettingsDialog)),
  exerciseForm: lazyPart(() => exercises().then((m) => m.ExerciseFormDialog)),
  routineForm: lazyPart(() => routines().then((m) => m.RoutineFormDialog)),
  importReport: lazyPart(() => tabs().then((m) => m.ImportReportDialog)),
};

// After the first frame, in idle time: the likeliest next screens first, and the tab worker (alphaTab
// loads into it on its own thread), kept for the first import or opening.
const tabWorker = { load: async () => warmTabWorker() };
// the score's layout code and its common texts' widths, warmed in slices once the code is here
const scoreLayout = { load: async () => (await tabs()).warmUpLayout() };
export function prefetchScreens(): Promise<void> {
  return prefetchParts([
    tabWorker,
    screens.tabs,
    scoreLayout,
    screens.exercises,
    screens.routines,
    screens.chords,
    screens.scales,
    screens.metronome,
    screens.tuner,
    screens.progress,
    screens.store,
    ...Object.values(dialogs),
    screens.licences,
  ]);
}

// Files opened with the application and dropped on the lists import as tabs or exercises.
provideImport("tab", async (choice, from) => (await tabs()).importTabs(choice, from));
provideImport("exercise", async (choice, from) => (await exercises()).importExercises(choice, from));

function importExercisesFrom(choose: "filesAndFolders" | "folder"): void {
  const title = choose === "folder" ? "Import Exercise Folder" : "Import Exercises";
  exercises()
    .then((m) => m.chooseExerciseImport(choose, title))
    .catch((error: unknown) => logError("import", error));
}

function importTabsFrom(choose: "filesAndFolders" | "folder", inPage = false): void {
  tabs()
    .then((m) => m.importFromMenu(choose, inPage))
    .catch((error: unknown) => logError("import", error));
}

// A browser has no window menu, whose Ctrl+O (⌘O) opens the tab import: the served page takes the
// key itself, before the browser opens a file of its own.
function followImportKey(): () => void {
  const onKey = (event: KeyboardEvent) => {
    const keys = logicalModifiers(event);
    if (event.key.toLowerCase() !== "o" || !keys.meta || keys.alt || keys.shift || keys.ctrl) return;
    event.preventDefault();
    if (event.repeat) return;
    recordControlUse("tabs.import", "shortcut");
    importTabsFrom("filesAndFolders", true);
  };
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}

// Memoised: the shell's urgent render after an address change passes the screen the route it
// already shows, so only the deferred render (in slices) draws the screen again.
const Screen = memo(function Screen({ route }: { route: Route }) {
  const openId = route.rest[0] ?? null;
  const editing = route.rest[1] === "edit";
  switch (route.destination) {
    case "today":
      return <TodayScreen />;
    case "tuner":
      return <screens.tuner.Part />;
    case "metronome":
      return <screens.metronome.Part />;
    case "progress":
      return <screens.progress.Part />;
    case "tabs":
      return <screens.tabs.Part openId={openId} editing={editing} />;
    case "exercises":
      return <screens.exercises.Part openId={openId} editing={editing} />;
    case "routines":
      return <screens.routines.Part openId={openId} editing={editing} />;
    case "store":
      return <screens.store.Part />;
    case "scales":
      return <screens.scales.Part />;
    case "chords":
      return <screens.chords.Part />;
    case "licences":
      return <screens.licences.Part />;
  }
});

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
  // The sidebar follows the address at once; the screen is drawn in slices that give way to the
  // person's input, so that a heavy screen's first showing (an imported tab) never holds the page.
  const shownRoute = useDeferredValue(route);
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

  // A tab asked for before the Tabs screen's code arrived: its worker starts loading meanwhile.
  const openingTab = route.destination === "tabs" && route.rest[0] !== undefined && !screens.tabs.loaded();
  useEffect(() => {
    if (openingTab) warmTabWorker();
  }, [openingTab]);

  useEffect(() => {
    refetchPacks();
  }, []);

  useEffect(() => followOpenedFiles(), []);

  useEffect(() => (canHandOverFiles() ? followImportKey() : undefined), []);

  useEffect(() => rescueLostFocus(), []);

  const settled = useAfterFirstFrame();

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
          <Suspense fallback={<ScreenLoading />}>
            <Screen route={shownRoute} />
            <ScreenFocus key={shownRoute.destination} destination={shownRoute.destination} />
          </Suspense>
        </main>
      </div>
      {(settled || settingsOpen) && (
        <Suspense fallback={null}>
          <dialogs.settings.Part open={settingsOpen} onOpenChange={setSettingsOpen} onScreenChosen={screenChosen} />
        </Suspense>
      )}
      {hasFeature("account") && (
        <Dialog open={accountOpen} onOpenChange={setAccountOpen}>
          <DialogContent>
            <DialogHeader>
              <DialogTitle>Account</DialogTitle>
              <DialogDescription>Accounts come later. Your progress stays on this {currentComputerWord()}.</DialogDescription>
            </DialogHeader>
          </DialogContent>
        </Dialog>
      )}
      <OpenWithDialog />
      {settled && (
        <Suspense fallback={null}>
          <dialogs.exerciseForm.Part />
          <dialogs.routineForm.Part />
          <dialogs.importReport.Part />
        </Suspense>
      )}
      <ImportDropOverlay destination={route.destination} />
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
