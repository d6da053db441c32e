// The settings dialog, the licences page and the privacy line the welcome dialog shows.
export { LicencesPage } from "./LicencesPage";
export { PrivacyNoticeLine } from "./privacy";
export { SettingsDialog } from "./SettingsDialog";
