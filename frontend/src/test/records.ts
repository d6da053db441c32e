// Whole records for the library screens' tests, with only what a case varies as arguments.
import type { Exercise, Tab } from "../bridge/records";

export function tab(id: string, lastPlayedAt: number | null = null): Tab {
  return {
    id,
    folderId: null,
    title: `Tab ${id}`,
    artist: "",
    fileName: `${id}.gp5`,
    favorite: false,
    createdAt: 0,
    lastPlayedAt,
    shownTrack: null,
    practice: {
      speedPercent: 100,
      countIn: false,
      click: false,
      loopOn: false,
      loopBars: null,
      trackVolumes: [],
      clickVolume: 100,
    },
    notes: "",
    trackSounds: [],
    retuning: null,
  };
}

export function exercise(
  id: string,
  lastPlayedAt: number | null = null,
  bestGoodBpm: number | null = null,
  targetBpm = 120,
): Exercise {
  return {
    id,
    folderId: null,
    name: `Exercise ${id}`,
    instructions: "",
    targetBpm,
    currentBpm: 80,
    content: { type: "custom" },
    practice: {} as Exercise["practice"],
    fileName: null,
    favorite: false,
    createdAt: 0,
    lastPlayedAt,
    bestGoodBpm,
    routineCount: 0,
    pack: null,
    retuning: null,
  };
}
