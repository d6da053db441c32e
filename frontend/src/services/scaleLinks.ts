// A link to a scale (a tab's key) asks the Scales screen to show it. The screen serves the requests
// once its code is loaded, before it first draws; one asked for before that waits here.
export interface ScaleLink {
  root: number;
  pattern: string;
}

let shower: ((link: ScaleLink) => void) | null = null;
let waiting: ScaleLink | null = null;

export function showScale(link: ScaleLink): void {
  if (shower) shower(link);
  else waiting = link;
}

export function serveScaleLinks(show: (link: ScaleLink) => void): void {
  shower = show;
  const link = waiting;
  waiting = null;
  if (link) show(link);
}
