// The front end's start, in order: error handlers, the back end's events, the facts the whole
// front end needs (features, platform), the route, the click capture, then the first frame; after
// it, in idle time, the other screens' chunks.
import { CSPProvider } from "@base-ui/react/csp-provider";
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { TooltipProvider } from "../kit/tooltip";
import { AppShell, prefetchScreens } from "./AppShell";
import { invoke } from "../bridge/bridge";
import { reportInterfaceError } from "../services/errorReport";
import { errorText, logError, logInfo, logWarn } from "../services/log";
import { followOutputStatus } from "../services/audioOutput";
import { fetchPlatform } from "../services/platform";
import { followEventIntoQuery, followLibraryChanges, queryClient, refreshClockedOnFocus } from "../bridge/query";
import { fetchFeatures, resetRouteOnStart } from "../services/navigation";
import { startUsageCapture } from "../services/usage";
import { followFullScreen } from "../services/window";
import { followHostFileDialogs } from "../services/handedFiles";
import { libraryApi } from "../services/library/libraryApi";
import { followBeatsKit } from "../features/playback/start";

export function blockedSource(blockedURI: string): string {
  if (/^[a-z][a-z-]*$/.test(blockedURI)) return blockedURI;
  try {
    return new URL(blockedURI).protocol;
  } catch {
    return "something unnamed";
  }
}

function installErrorHandlers(): void {
  window.addEventListener("error", (event: ErrorEvent) => {
    const thrown = event.error ?? `${event.message} at ${event.filename}:${event.lineno}:${event.colno}`;
    logError("uncaught", thrown);
    reportInterfaceError("error", event.error ?? event.message, {
      file: event.filename ?? "",
      line: event.lineno ?? null,
      column: event.colno ?? null,
    });
  });
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    logError("unhandled rejection", event.reason);
    reportInterfaceError("unhandledrejection", event.reason);
  });
  document.addEventListener("securitypolicyviolation", (event: SecurityPolicyViolationEvent) => {
    logWarn("security policy", `${event.effectiveDirective} refused ${blockedSource(event.blockedURI)}`);
  });
}

export async function followFeed(follow: () => Promise<unknown>, source: string, what: string): Promise<void> {
  try {
    await follow();
  } catch (error) {
    logError(source, `${what} can't be followed: ${errorText(error)}`);
  }
}

let booted = false;

export async function bootFrontEnd(): Promise<void> {
  if (booted) return;
  booted = true;
  installErrorHandlers();
  const language = navigator.language;
  logInfo("interface", `language ${language}`);
  invoke("interface_language", { language }).catch(() => undefined);
  await followFeed(followLibraryChanges, "library", "its changes");
  refreshClockedOnFocus();
  await Promise.all([
    followFeed(() => followEventIntoQuery("update-state", ["update", "state"]), "update state", "its changes"),
    followOutputStatus(),
    followBeatsKit(),
    followFeed(followHostFileDialogs, "files", "the host's file dialogs"),
  ]);
  void queryClient
    .prefetchQuery({ queryKey: ["library", "tunings"], queryFn: () => libraryApi.tunings() })
    .catch(() => undefined);
  await Promise.all([fetchFeatures(), fetchPlatform()]);
  resetRouteOnStart();
  startUsageCapture();
  followFullScreen();
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <CSPProvider disableStyleElements>
        <QueryClientProvider client={queryClient}>
          <TooltipProvider>
            <AppShell />
          </TooltipProvider>
        </QueryClientProvider>
      </CSPProvider>
    </StrictMode>,
  );
  // The frame after the first one that follows the render: the first is painted by then. The back
  // end adds the time since its process started to this line.
  requestAnimationFrame(() => requestAnimationFrame(() => logInfo("boot", "first frame")));
  void prefetchScreens();
}
