// The parts of the page that the first screen does not need: each is its own chunk, loaded when it
// is first shown or, after the first frame, in idle time, so that switching to it stays instant.
import { lazy, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { errorText, logInfo, logWarn } from "../services/log";

export interface LazyPart<P> {
  Part: ComponentType<P>;
  load: () => Promise<ComponentType<P>>;
  loaded: () => boolean;
}

// A part whose chunk has arrived (shown before, or loaded ahead) renders at once, without the
// fallback frame React.lazy would show on its first render.
export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>): LazyPart<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const start = () => {
    loading ??= load().then(
      (part) => (loaded = part),
      (error: unknown) => {
        // a later load tries again
        loading = null;
        throw error;
      },
    );
    return loading;
  };
  const Lazy = lazy(() => start().then((part) => ({ default: part })));
  function Part(props: P) {
    const Shown = loaded ?? Lazy;
    return <Shown {...props} />;
  }
  return { Part, load: start, loaded: () => loaded !== null };
}

// The quiet stand-in while a screen's chunk arrives: the shell's own background, the screen's size.
export function ScreenLoading(): ReactNode {
  return <div data-screen-loading="" className="h-full bg-bg" />;
}

function nextIdle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(() => resolve(), { timeout: 500 });
    else setTimeout(resolve, 1);
  });
}

function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== "function") return void setTimeout(resolve, 1);
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}

let settled = false;
const settledListeners = new Set<() => void>();
let settling: Promise<void> | null = null;

// Resolves once the first frame is painted and the page is idle; the deferred parts mount then.
export function afterFirstFrame(): Promise<void> {
  settling ??= afterPaint()
    .then(nextIdle)
    .then(() => {
      settled = true;
      for (const listener of settledListeners) listener();
    });
  return settling;
}

export function useAfterFirstFrame(): boolean {
  return useSyncExternalStore(
    (listener) => {
      settledListeners.add(listener);
      void afterFirstFrame();
      return () => settledListeners.delete(listener);
    },
    () => settled,
  );
}

// Loads the parts one per idle period after the first frame, the likeliest first.
export async function prefetchParts(parts: readonly { load: () => Promise<unknown> }[]): Promise<void> {
  await afterFirstFrame();
  const started = performance.now();
  let loaded = 0;
  for (const part of parts) {
    await nextIdle();
    try {
      await part.load();
      loaded++;
    } catch (error) {
      logWarn("interface", `a part could not be loaded ahead: ${errorText(error)}`);
    }
  }
  logInfo("interface", `${loaded} of ${parts.length} parts loaded ahead in ${Math.round(performance.now() - started)} ms`);
}
