import { useCallback, useEffect, useState } from "react";
import { leaveField } from "../../kit/focus-return";
import { KeyHints } from "../../kit/key-hints";
import { Button } from "../../kit/button";
import { logError } from "../../services/log";
import { currentPlatform, logicalModifiers, type Platform } from "../../services/platform";
import { usageAttrs } from "../../services/usage";
import { TunerInputPicker } from "./TunerInputPicker";
import { TunerMeter } from "./TunerMeter";
import { TuningsColumn, tuningsColumn, tuningsColumnWidths } from "./TuningsColumn";
import { useSideColumns } from "../../kit/small-window";
import { startTunerSession, tunerClient, tunerScreenState, tunerStateStore, type TunerScreenState } from "./session";

type PanelState = Exclude<TunerScreenState, "display" | "waiting">;

// The platform setting reads "windows" on Linux too, whose keys are the same; the desktop build
// runs on Linux, so that setting gets the Linux wording.
const deniedTexts: Record<Platform, { line: string; button: string }> = {
  windows: { line: "Allow the microphone for Quavelin in your system’s sound or privacy settings.", button: "Open Settings" },
  macos: { line: "Allow the microphone for Quavelin in System Settings › Privacy & Security.", button: "Open System Settings" },
};

export function panelTexts(state: PanelState, platform: Platform): { headline: string; line: string } {
  switch (state) {
    case "denied":
      return { headline: "Quavelin can’t hear your guitar", line: deniedTexts[platform].line };
    case "noInput":
      return { headline: "No audio input", line: "Connect a microphone or an audio interface." };
    case "failed":
      return { headline: "The input could not be opened", line: "Choose another under Input." };
  }
}

function StatusPanel({ state }: { state: PanelState }) {
  const platform = currentPlatform();
  const { headline, line } = panelTexts(state, platform);
  return (
    <div data-tuner-panel={state} className="flex h-[300px] w-[380px] flex-col items-center justify-center gap-2 text-center">
      <h2 className="m-0 font-heading text-title font-semibold">{headline}</h2>
      <p className="m-0 max-w-[340px] text-callout text-balance text-text-3">{line}</p>
      {state === "denied" && (
        <Button
          variant="secondary"
          className="mt-3"
          {...usageAttrs("audio.input.allow")}
          onClick={() => tunerClient.openSettings().catch((error: unknown) => logError("the tuner", error))}
        >
          {deniedTexts[platform].button}
        </Button>
      )}
    </div>
  );
}

const searchHint = [{ keys: ["Command+F"], label: "search" }];

function insideOverlay(target: EventTarget | null): boolean {
  return (
    target instanceof Element && target.closest('[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]') !== null
  );
}

function useSearchShortcut(onSearch: () => void): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (insideOverlay(event.target)) return;
      const keys = logicalModifiers(event);
      if (keys.ctrl) return;
      if (keys.meta && !keys.alt && !keys.shift && event.key.toLowerCase() === "f") {
        event.preventDefault();
        onSearch();
        return;
      }
      const field = event.target;
      if (
        event.key === "Escape" &&
        field instanceof HTMLInputElement &&
        field.getAttribute("aria-label") === "Search tunings" &&
        field.value === ""
      ) {
        leaveField(field);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onSearch]);
}

// The meter (380 px) and the centre's side padding: the tunings column folds before the centre
// would be narrower.
const centreMinWidth = 380 + 2 * 16;

export function TunerScreen() {
  const state = tunerStateStore.use();
  const [focusRequest, setFocusRequest] = useState(0);
  const [openedAnyway, setOpenedAnyway] = useState(false);
  useEffect(() => startTunerSession(), []);
  const onSearch = useCallback(() => {
    tuningsColumn.set(false);
    setOpenedAnyway(true);
    setFocusRequest((n) => n + 1);
  }, []);
  useSearchShortcut(onSearch);

  const railed = tuningsColumn.use();
  const [measure, [folded]] = useSideColumns(centreMinWidth, [{ ...tuningsColumnWidths, railed, openedAnyway }]);
  const unfold = () => {
    tuningsColumn.set(false);
    setOpenedAnyway(true);
  };

  const screenState = tunerScreenState(state);
  return (
    <div data-screen="tuner" className="flex h-full flex-col">
      <div ref={measure} className="flex min-h-0 flex-1">
        <section
          aria-label="Tuner"
          className="flex min-w-0 flex-1 flex-col items-center justify-center gap-6 overflow-y-auto px-4 py-8"
        >
          {screenState === "display" || screenState === "waiting" ? (
            <TunerMeter prompt={screenState === "display"} />
          ) : (
            <StatusPanel state={screenState} />
          )}
          {state && <TunerInputPicker state={state} />}
        </section>
        <TuningsColumn focusRequest={focusRequest} folded={folded} onUnfold={unfold} />
      </div>
      <KeyHints hints={searchHint} />
    </div>
  );
}
