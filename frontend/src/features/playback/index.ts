// What the players are built from: the engine client and its anchors, the shared transport, a
// tab's engine piece and sounds, the sound packs and the practice tracker. The tab player and the
// exercise player have faces of their own (tab/, exercise/); their controls are widgets.
export { AnchorClock } from "./anchorClock";
export { anchorsFor, clockOffset, engine, onEngineAnchors, pageNow, type Anchor, type Subdivision } from "./engineClient";
export { buildEnginePiece, tabCountIn, type BuiltEnginePiece } from "./engineScore";
export {
  addTap,
  metronomeDefaults,
  metronomeLimits,
  metronomeSettingsOf,
  metronomeSounds,
  sanitizeMetronomeSettings,
  serialSaveQueue,
  setBeats,
  setRampStart,
  setRampTarget,
  snapToStep,
  soundLabels,
  styleBeats,
  styleNames,
  subdivisionOptions,
  tapBpm,
  toggleAccent,
  type MetronomeJson,
  type MetronomeSettings,
  type Ramp,
  type SubdivisionName,
  formatMinutesSeconds,
  parseMinutesSeconds,
} from "./metronomeSettings";
export {
  beatsKitQuery,
  cachedBeatsKit,
  cachedPacks,
  followBeatsKit,
  onPacksChange,
  packLicenceText,
  refetchPacks,
  usePacks,
} from "./packs";
export { PerformanceTooLargeError, type Pass, type Performance, type PerformanceBudget } from "./performance";
export { subscribePieceAnchors } from "./playAnchors";
export {
  buildProgressionPiece,
  createProgressionPlayer,
  progressionBarStart,
  type Pattern,
  type ProgressionSettings,
} from "./progressionScore";
export { createPracticeTracker } from "./practice";
export {
  arpeggioAudition,
  auditionNotes,
  auditionString,
  chooseReferenceSound,
  holdReferenceSound,
  onReferenceSoundChange,
  referenceSound,
  referenceSoundKey,
  referenceSoundLoading,
  referenceTrack,
  soundKindOf,
  soundKindOfPlan,
  soundKindOfProgram,
  stopAudition,
  strumAudition,
  type AuditionNote,
  type SoundKind,
} from "./referenceSound";
export {
  capoShapeName,
  referenceCapo,
  referenceTuning,
  setReferenceCapo,
  setReferenceTuning,
  soundingTuning,
} from "./referenceTuning";
export {
  buildSoundPlan,
  choicesByTrack,
  pieceSounds,
  prepareSoundPlan,
  samePlan,
  soundLabel,
  soundMarker,
  soundMenu,
  soundMenuItem,
  storedFromChoice,
  type SoundMarker,
  type SoundMenu,
  type SoundMenuItem,
  type SoundPlan,
  type SoundTrack,
  type TrackSoundChoice,
} from "./soundPlan";
export {
  gateAnchors,
  gatePassed,
  initialTransport,
  keepsPendingPosition,
  msToTick,
  reduceTransport,
  tempoAt,
  type Gate,
  type Transport,
  type TransportAction,
} from "./transport";
export { followSounding, reportSounding, somethingSounding, useSomethingSounding } from "./sounding";
