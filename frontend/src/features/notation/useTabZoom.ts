// Keeps the window menu's zoom items and the zoom key in step with the tab view's zoom.
import { useEffect, useLayoutEffect, useRef } from "react";
import { invoke, listen } from "../../bridge/bridge";
import { logWarn } from "../../services/log";
import { recordControlUse } from "../../services/usage";

export const zoomLimits = Object.freeze({ min: 0.7, max: 1.3, step: 0.1, reset: 1 });

const round = (z: number) => Math.round(z * 10) / 10;

export function nextZoom(zoom: number, how: "in" | "out" | "reset"): number {
  if (how === "reset") return zoomLimits.reset;
  const z = round(zoom + (how === "in" ? zoomLimits.step : -zoomLimits.step));
  return Math.min(zoomLimits.max, Math.max(zoomLimits.min, z));
}

export function zoomMenu(active: boolean, zoom: number) {
  return { enabled: active, canIn: active && round(zoom) < zoomLimits.max, canOut: active && round(zoom) > zoomLimits.min };
}

export function useTabZoom(active: boolean, zoom: number, setZoom: (zoom: number) => void): void {
  const current = useRef({ zoom, setZoom });
  useLayoutEffect(() => {
    current.current = { zoom, setZoom };
  });

  useEffect(() => {
    void invoke("set_zoom_menu", zoomMenu(active, zoom)).catch((e: unknown) => logWarn("tabs", `zoom menu: ${String(e)}`));
  }, [active, zoom]);
  useEffect(
    () => () => {
      void invoke("set_zoom_menu", zoomMenu(false, 1)).catch(() => undefined);
    },
    [],
  );

  useEffect(() => {
    if (!active) return;
    let stop: (() => void) | null = null;
    let gone = false;
    listen("menu-zoom", (payload) => {
      if (payload === "in" || payload === "out" || payload === "reset")
        current.current.setZoom(nextZoom(current.current.zoom, payload));
    })
      .then((s) => (gone ? s() : (stop = s)))
      .catch((e: unknown) => logWarn("tabs", `zoom menu events: ${String(e)}`));
    const onKey = (e: KeyboardEvent) => {
      const command = e.metaKey || e.ctrlKey;
      if (!command || e.altKey || e.shiftKey || e.key !== "+") return;
      e.preventDefault();
      const z = current.current.zoom;
      if (round(z) < zoomLimits.max) {
        recordControlUse("tabs.zoom", "shortcut", { option: "in" });
        current.current.setZoom(nextZoom(z, "in"));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      gone = true;
      stop?.();
      window.removeEventListener("keydown", onKey);
    };
  }, [active]);
}
