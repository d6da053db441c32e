// What the screens and players that keep their own state give a problem report: the Chords
// screen's progression, and the tab player's and the exercise player's settings of the item they
// hold. Each is provided while the screen that shows it is shown, so the reports, which every
// screen opens, never load it.
export interface ScreenReportContext {
  name: string;
  settings: unknown;
}

// A player's own settings of the library item it holds: the tab player's practice, mix and sound
// choices; the exercise player's tempo, practice and run, which is in a routine's run or not.
export interface PlayerReportContext {
  id: string;
  settings: Record<string, unknown>;
  inRun?: boolean;
}

export type PlayerKind = "tab" | "exercise";

function registry<K, T>() {
  const providers = new Map<K, () => T | null>();
  return {
    // Returns the undo, for the provider's unmount.
    provide(key: K, provide: () => T | null): () => void {
      providers.set(key, provide);
      return () => {
        if (providers.get(key) === provide) providers.delete(key);
      };
    },
    of: (key: K): T | null => providers.get(key)?.() ?? null,
  };
}

const screens = registry<string, ScreenReportContext>();
const players = registry<PlayerKind, PlayerReportContext>();

export const provideReportContext = screens.provide;
export const reportContextOf = screens.of;
export const providePlayerReport = players.provide;
export const playerReportOf = players.of;
