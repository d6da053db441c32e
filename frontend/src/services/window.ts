// The native menu items that follow the front end, the zoom steps, and the full-screen flag.
import { invoke } from "../bridge/bridge";
import { logError } from "./log";
import { createStore } from "./store";

export function setSidebarMenu(collapsed: boolean): void {
  invoke("set_sidebar_menu", { collapsed }).catch(() => undefined);
}

export const viewZoom = { smallest: 0.7, largest: 1.3, step: 0.1, actual: 1 } as const;

function zoomWithin(value: number): number {
  const hundredths = Math.round(value * 100) / 100;
  return Math.min(viewZoom.largest, Math.max(viewZoom.smallest, hundredths));
}

export const zoomIn = (zoom: number) => zoomWithin(zoom + viewZoom.step);
export const zoomOut = (zoom: number) => zoomWithin(zoom - viewZoom.step);
export const zoomReset = () => viewZoom.actual;

export function setZoomMenu(enabled: boolean, zoom: number): void {
  invoke("set_zoom_menu", {
    enabled,
    canIn: enabled && zoom < viewZoom.largest,
    canOut: enabled && zoom > viewZoom.smallest,
  }).catch(() => undefined);
}

export const fullScreenState = createStore(false);

let following = false;
export function followFullScreen(): void {
  if (following) return;
  following = true;
  const read = () => {
    invoke<boolean>("plugin:window|is_fullscreen", { label: "main" })
      .then((value) => fullScreenState.set(value === true))
      .catch((error: unknown) => logError("full screen", error));
  };
  read();
  window.addEventListener("resize", read);
}
