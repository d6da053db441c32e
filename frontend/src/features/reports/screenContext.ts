// What a screen that keeps its own state gives a problem report (the Chords screen's progression).
// The screen provides it while it is shown, so the reports, which every screen opens, never load it.
export interface ScreenReportContext {
  name: string;
  settings: unknown;
}

const providers = new Map<string, () => ScreenReportContext | null>();

// Returns the undo, for the screen's unmount.
export function provideReportContext(destination: string, provide: () => ScreenReportContext | null): () => void {
  providers.set(destination, provide);
  return () => {
    if (providers.get(destination) === provide) providers.delete(destination);
  };
}

export function reportContextOf(destination: string): ScreenReportContext | null {
  return providers.get(destination)?.() ?? null;
}
