// The privacy line, which the welcome dialog shows at start without loading the settings.
export { PrivacyNoticeLine } from "./PrivacyNoticeLine";
