// The problem report and feature request dialogs, and the calls that open them.
export { openFeatureRequest, openProblemReport } from "./overlays";
export { FeatureRequestDialog, ProblemReportDialog } from "./ReportDialogs";
