// The report and feature-request dialogs' state outside the dialogs: which is open, its opening
// number, the notices after a send, and whether a send is under way.
import { createStore } from "../../services/store";

export interface ReportOpening {
  crash: boolean;
  opening: number;
}

export const reportDialog = createStore<ReportOpening | null>(null);
export const featureDialog = createStore<number | null>(null);
export const reportNotice = createStore<number | null>(null);
export const requestNotice = createStore<number | null>(null);
export const reportBusy = createStore(false);
export const featureBusy = createStore(false);

// Each dialog's test of whether it is open; an opener does nothing while any of them is.
const openTests: (() => boolean)[] = [() => reportDialog.get() !== null, () => featureDialog.get() !== null];
let openings = 0;

function anyOpen(): boolean {
  return openTests.some((test) => test());
}

export function openReportDialog(crash: boolean): boolean {
  if (anyOpen()) return false;
  reportDialog.set({ crash, opening: ++openings });
  return true;
}

export function openFeatureRequestDialog(): boolean {
  if (anyOpen()) return false;
  featureDialog.set(++openings);
  return true;
}

export function closeReportDialog(): boolean {
  if (reportBusy.get()) return false;
  reportDialog.set(null);
  return true;
}

export function closeFeatureRequestDialog(): boolean {
  if (featureBusy.get()) return false;
  featureDialog.set(null);
  return true;
}

export const openProblemReport = (): void => void openReportDialog(false);
export const openFeatureRequest = (): void => void openFeatureRequestDialog();

const noticeMs = 7000;
let noticeNumber = 0;

export function showNotice(notice: typeof reportNotice): void {
  const mine = ++noticeNumber;
  notice.set(mine);
  setTimeout(() => {
    if (notice.get() === mine) notice.set(null);
  }, noticeMs);
}
