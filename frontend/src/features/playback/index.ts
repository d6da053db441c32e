// What the players are built from: the engine client and its anchors, the shared transport, a
// tab's engine piece and sounds, the sound packs, the practice tracker and the transport bar's
// pieces.
export { AnchorClock } from "./anchorClock";
export { anchorsFor, clockOffset, engine, onEngineAnchors, pageNow, type Anchor, type Subdivision } from "./engineClient";
export { buildEnginePiece, tabCountIn, type BuiltEnginePiece } from "./engineScore";
export { serialSaveQueue } from "./metronomeSettings";
export { cachedPacks, onPacksChange, packLicenceText, refetchPacks, usePacks } from "./packs";
export { buildPerformance, PerformanceTooLargeError, type Pass, type Performance, type PerformanceBudget } from "./performance";
export { subscribePieceAnchors } from "./playAnchors";
export { createPracticeTracker } from "./practice";
export { auditionNotes, soundKindOf, stopAudition, strumAudition, type AuditionNote } from "./referenceSound";
export { SoundKindIcon, SoundMenuList } from "./SoundMenuList";
export {
  buildSoundPlan,
  choicesByTrack,
  pieceSounds,
  prepareSoundPlan,
  samePlan,
  soundLabel,
  soundMarker,
  soundMenu,
  storedFromChoice,
  type SoundMarker,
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
export {
  focusKind,
  isScreenKey,
  LoadingSounds,
  PlayButton,
  PlayerBox,
  SliderControl,
  StopButton,
  ToggleControl,
  VolumeControl,
} from "./transportBar";
export {
  BeatsEditor,
  DrumBeatDisplay,
  markCurrentBeat,
  RampProgress,
  RampSettings,
  rampFraction,
  TapTempoButton,
  TempoDial,
} from "./tempoControls";
export {
  addTap,
  formatMinutesSeconds,
  metronomeSounds,
  parseMinutesSeconds,
  snapToStep,
  soundLabels,
  styleBeats,
  subdivisionOptions,
  tapBpm,
} from "./metronomeSettings";
