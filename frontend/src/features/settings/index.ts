// The settings dialog, the licences page and the privacy line the welcome dialog shows.
export { LicencesPage } from "./LicencesPage";
export { PrivacyNoticeLine } from "./PrivacyNoticeLine";
export { SettingsDialog } from "./SettingsDialog";
