// The problem report and feature request dialogs, and the calls that open them.
export { featureRequestOpen, openFeatureRequest, openProblemReport, problemReportOpen } from "./overlays";
export { FeatureRequestDialog, ProblemReportDialog } from "./ReportDialogs";
