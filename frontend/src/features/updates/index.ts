// Updates and What's New: the state mirror, the dialogs' host, the sidebar's restart item and the
// notes' line reader.
export { parseChanges, type ParsedChanges } from "./parseChanges";
export { RestartToUpdateItem } from "./RestartToUpdateItem";
export { UpdatesHost } from "./UpdatesHost";
export { updateStateQuery, updateStateText } from "./updates";
