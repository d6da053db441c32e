// Choosing a tuning anywhere: the compact menu, the "Pick a Tuning" dialog, the editor of the
// user's own tunings, and the groups and search they share.
export { TuningEditor, type TuningEditing } from "./TuningEditor";
export { TuningMenu, TuningPicker, type HearString } from "./TuningPicker";
export {
  flatTunings,
  menuGroups,
  pickerGroups,
  searchTunings,
  tunerGroups,
  type TuningGroup,
  type TuningPlace,
} from "./tuningGroups";
export {
  cachedUserTunings,
  createUserTuning,
  newForm,
  prefetchUserTunings,
  subscribeUserTunings,
  useUserTuningList,
  tuningsKey,
  useUserTunings,
  userTuning,
} from "./userTunings";
