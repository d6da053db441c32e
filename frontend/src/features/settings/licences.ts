// The licences of what the application ships, loaded on the page's first visit.
import { createStore } from "../../services/store";

export interface LicencePart {
  name: string;
  version: string | null;
  licence: string;
  source: string;
  kind: "software" | "sound";
  pack: string | null;
  texts: number[];
}

export interface LicencesData {
  parts: LicencePart[];
  texts: string[];
}

export const licencesData = createStore<LicencesData | null>(null);
export const openLicenceParts = createStore<ReadonlySet<number>>(new Set());

// The import is a function so that tests can stand in for the asset.
let loadAsset: () => Promise<LicencesData> = () =>
  import("virtual:licences").then((module: { default: LicencesData }) => module.default);

export function setLicencesLoader(loader: () => Promise<LicencesData>): void {
  loadAsset = loader;
}

export async function loadLicences(): Promise<void> {
  if (licencesData.get() !== null) return;
  licencesData.set(await loadAsset());
}

export function setLicencePartOpen(index: number, open: boolean): void {
  const next = new Set(openLicenceParts.get());
  if (open) next.add(index);
  else next.delete(index);
  openLicenceParts.set(next);
}
