// Hash routing: the address's fragment names the screen. A practice in progress can hold a change
// of screen up through the one leave guard.
import { useSyncExternalStore } from "react";
import { invoke } from "../bridge/bridge";
import { errorText, logWarn } from "./log";
import { queryClient } from "../bridge/query";

export const destinations = [
  "today",
  "tuner",
  "metronome",
  "tabs",
  "exercises",
  "routines",
  "chords",
  "scales",
  "progress",
  "store",
  "licences",
] as const;

export type Destination = (typeof destinations)[number];

export interface Route {
  destination: Destination;
  rest: string[];
}

export const knownFeatures = ["marketplace", "account"] as const;
export type Feature = (typeof knownFeatures)[number];

export const routeFeatures: Partial<Record<Destination, Feature>> = { store: "marketplace" };

export const featuresKey = ["features"] as const;

const today: Route = { destination: "today", rest: [] };

function isDestination(text: string): text is Destination {
  return (destinations as readonly string[]).includes(text);
}

export function parseRoute(fragment: string): Route {
  let rest = fragment.startsWith("#") ? fragment.slice(1) : fragment;
  if (rest.startsWith("/")) rest = rest.slice(1);
  const segments = rest.split("/").filter((segment) => segment !== "");
  const [first, ...others] = segments;
  if (first !== undefined && isDestination(first)) return { destination: first, rest: others };
  return { ...today, rest: [] };
}

export function hasFeature(name: string): boolean {
  const list = queryClient.getQueryData<string[]>(featuresKey);
  return Array.isArray(list) && list.includes(name);
}

export function gateRoute(route: Route): Route {
  const needed = routeFeatures[route.destination];
  if (needed && !hasFeature(needed)) return { ...today, rest: [] };
  return route;
}

export function routeHref(destination: Destination, ...segments: string[]): string {
  return `#/${[destination, ...segments].join("/")}`;
}

export function navigate(destination: Destination, ...segments: string[]): void {
  window.location.hash = routeHref(destination, ...segments);
}

// The route object stays the same while the address does, so components re-render only on a move.
let cachedHash: string | null = null;
let cachedRoute: Route = today;
export function readCurrentRoute(): Route {
  const hash = window.location.hash;
  const features = queryClient.getQueryData<string[]>(featuresKey);
  const key = `${hash}\u0000${Array.isArray(features) ? features.join(",") : ""}`;
  if (key !== cachedHash) {
    cachedHash = key;
    cachedRoute = gateRoute(parseRoute(hash));
  }
  return cachedRoute;
}

function subscribeRoute(listener: () => void): () => void {
  window.addEventListener("hashchange", listener);
  return () => window.removeEventListener("hashchange", listener);
}

export function useCurrentRoute(): Route {
  return useSyncExternalStore(subscribeRoute, readCurrentRoute, readCurrentRoute);
}

// The route of the address after the feature gate, read now, followed, or bound to a component.
export const currentRoute = { get: readCurrentRoute, subscribe: subscribeRoute, use: useCurrentRoute };

export type LeaveGuard = (target: Route, go: () => void) => boolean;

let leaveGuard: LeaveGuard | null = null;

export function setLeaveGuard(guard: LeaveGuard): () => void {
  leaveGuard = guard;
  return () => {
    if (leaveGuard === guard) leaveGuard = null;
  };
}

export function leaveTo(target: Route, go: () => void): void {
  if (leaveGuard && leaveGuard(target, go)) return;
  go();
}

export function resetRouteOnStart(): void {
  const entry = performance.getEntriesByType?.("navigation")[0] as PerformanceNavigationTiming | undefined;
  if (entry?.type === "reload") return;
  history.replaceState(history.state, "", routeHref("today"));
}

export async function fetchFeatures(): Promise<string[]> {
  return queryClient.fetchQuery({
    queryKey: featuresKey,
    staleTime: Infinity,
    gcTime: Infinity,
    queryFn: async () => {
      try {
        const answer = await invoke("features");
        const list = Array.isArray(answer) ? answer : [];
        return list.filter((name): name is string => (knownFeatures as readonly unknown[]).includes(name));
      } catch (error) {
        logWarn("features", `none shown: ${errorText(error)}`);
        return [];
      }
    },
  });
}

// Opens an exercise on the Exercises screen once a pending rating is answered.
export function openExerciseById(id: string): void {
  leaveTo(parseRoute(routeHref("exercises", id)), () => navigate("exercises", id));
}
