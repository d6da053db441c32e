// Which What's New view shows: owed notes once the screen is free, the menu's request when the
// screen is free apart from playing, never over the consent question, the crash prompt, a report
// dialog, the restart prompt or the Check for Updates dialog.

export type WhatsNewView = "owed" | "help" | null;

export interface ViewInputs {
  current: WhatsNewView;
  owed: boolean; // notes are owed and loaded
  helpAsked: boolean;
  ready: boolean; // consent known and the pending-crash check done
  question: boolean;
  crash: boolean;
  sheet: boolean;
  playing: boolean;
  prompt: boolean;
  check: boolean;
}

export function chooseView(i: ViewInputs): WhatsNewView {
  if (i.current === "help") return "help";
  if (i.current === "owed" && i.owed) return "owed";
  const freeButPlaying = i.ready && !i.question && !i.crash && !i.prompt && !i.check && !i.sheet;
  if (i.owed && freeButPlaying && !i.playing) return "owed";
  if (i.helpAsked && freeButPlaying) return "help";
  return null;
}
