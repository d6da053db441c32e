// The report, crash and feature-request dialogs, and the calls that open them.
export {
  closeFeatureRequestDialog,
  closeReportDialog,
  featureDialog,
  openFeatureRequest,
  openFeatureRequestDialog,
  openProblemReport,
  openReportDialog,
  reportDialog,
} from "./overlays";
export { FeatureRequestDialog, ProblemReportDialog, ReportNotices } from "./ReportDialogs";
export { CrashPrompt, crashSetAside, dismissCrash, pendingCrashQuery } from "./CrashPrompt";
export { providePlayerReport, provideReportContext, type PlayerReportContext, type ScreenReportContext } from "./screenContext";
