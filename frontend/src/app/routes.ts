// The screens' names in the sidebar and on their pages, and the sidebar's groups of screens.
import type { Destination } from "../services/navigation";

export const destinationLabels: Record<Exclude<Destination, "licences">, string> = {
  today: "Today",
  tuner: "Tuner",
  metronome: "Metronome",
  tabs: "Tabs",
  exercises: "Exercises",
  routines: "Routines",
  chords: "Chords",
  scales: "Scales",
  progress: "My Progress",
  store: "Marketplace",
};

export const sidebarGroups: { heading: string | null; destinations: Destination[] }[] = [
  { heading: null, destinations: ["today", "progress"] },
  { heading: "Practice", destinations: ["tuner", "metronome", "tabs", "exercises", "routines"] },
  { heading: "Music Theory", destinations: ["chords", "scales"] },
];
