// The application-wide dialogs that several places open: the sidebar, the menu events and screens.
import { createStore } from "../../services/store";

export const problemReportOpen = createStore(false);
export const featureRequestOpen = createStore(false);

// Each opens unless another dialog under the same guard is already open.
export function openProblemReport(): void {
  if (!featureRequestOpen.get()) problemReportOpen.set(true);
}

export function openFeatureRequest(): void {
  if (!problemReportOpen.get()) featureRequestOpen.set(true);
}
