// The one query cache of the front end, its key scheme and the rules that keep library data
// current: it is never stale by age, only when the back end says the library changed.
import { QueryClient, type MutationOptions, type QueryKey, type QueryState } from "@tanstack/react-query";
import { listen } from "./bridge";
import { errorText } from "./errorText";

export const libraryKey = ["library"] as const;
export const clockedKey = ["library", "clocked"] as const;

export function makeQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      queries: { networkMode: "always", retry: false, refetchOnWindowFocus: false },
      mutations: { networkMode: "always" },
    },
  });
  client.setQueryDefaults(libraryKey, { staleTime: Infinity, gcTime: Infinity });
  client.setQueryDefaults(clockedKey, { staleTime: Infinity, gcTime: Infinity, refetchOnMount: "always" });
  return client;
}

export let queryClient = makeQueryClient();

// Tests get a fresh cache for each case.
export function resetQueryClient(): QueryClient {
  queryClient.clear();
  queryClient = makeQueryClient();
  changesHeard = 0;
  awaitedEchoes.length = 0;
  return queryClient;
}

// The back end announces a failed change too, with "library-changed" sent before its answer; but
// the event comes by another way than the answer and may arrive after it. The reload that such a
// late event starts is part of the failure, not a reading of the list after it, so it must not
// hide the failure: the failure covers the reads that end before its own event's reload has.
interface Echo {
  // the failure counts as newer than the list reads that finished by then
  until: number;
}
let changesHeard = 0;
const awaitedEchoes: Echo[] = [];

export class LibraryReadError extends Error {
  readonly missing: boolean;
  constructor(message: string, missing: boolean) {
    super(message);
    this.name = "LibraryReadError";
    this.missing = missing;
  }
}

export class LibraryMutationError extends Error {
  readonly reason: unknown;
  readonly at: number;
  readonly echo: Echo | null;
  constructor(reason: unknown, at: number = Date.now(), echo: Echo | null = null) {
    super(reasonText(reason));
    this.name = "LibraryMutationError";
    this.reason = reason;
    this.at = at;
    this.echo = echo;
  }

  // Lists read up to this moment were read before the failure.
  get shownUntil(): number {
    return Math.max(this.at, this.echo?.until ?? 0);
  }
}

function reasonText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return errorText(reason);
}

export async function readBytes<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (rejection) {
    const object = typeof rejection === "object" && rejection !== null ? (rejection as Record<string, unknown>) : null;
    const missing = object && typeof object.missing === "boolean" ? object.missing : false;
    const message =
      object && typeof object.message === "string"
        ? object.message
        : typeof rejection === "string"
          ? rejection
          : errorText(rejection);
    throw new LibraryReadError(message, missing);
  }
}

// The caller logs a failed subscription, as for the other followed events.
export async function followLibraryChanges(): Promise<void> {
  await listen("library-changed", () => {
    changesHeard += 1;
    const echo = awaitedEchoes.shift();
    if (echo) echo.until = Infinity;
    void queryClient.invalidateQueries({ queryKey: libraryKey }).then(() => {
      if (echo) echo.until = Date.now();
    });
  });
}

export function refreshClockedOnFocus(): () => void {
  const onFocus = () => void queryClient.invalidateQueries({ queryKey: clockedKey });
  window.addEventListener("focus", onFocus);
  return () => window.removeEventListener("focus", onFocus);
}

export function setQueryFromEvent(queryKey: QueryKey, payload: unknown): void {
  void queryClient.cancelQueries({ queryKey, exact: true });
  queryClient.setQueryData(queryKey, payload);
}

// Each caller logs a failed subscription under its own source.
export function followEventIntoQuery(event: string, queryKey: QueryKey): Promise<() => void> {
  return listen(event, (payload) => setQueryFromEvent(queryKey, payload ?? null));
}

export async function runMutation<TData, TVariables>(
  options: MutationOptions<TData, unknown, TVariables>,
  variables: TVariables,
): Promise<TData> {
  const cache = queryClient.getMutationCache();
  const mutation = cache.build(queryClient, options);
  const answer = await mutation.execute(variables);
  cache.remove(mutation);
  return answer;
}

// A failed library change stays in the cache, where `libraryListError` finds it; only the newest
// failure of a collection can show, so the one failing now replaces the older ones.
function keepNewestFailure(collection: string): void {
  const cache = queryClient.getMutationCache();
  const failed = cache
    .findAll({ mutationKey: ["library", collection], status: "error" })
    .filter((m) => m.state.error instanceof LibraryMutationError);
  for (const older of failed) cache.remove(older);
}

export function libraryMutation<TData, TVariables>(
  collection: string,
  name: string,
  action: (variables: TVariables) => Promise<TData>,
): MutationOptions<TData, unknown, TVariables> {
  return {
    mutationKey: ["library", collection, name],
    gcTime: Infinity,
    mutationFn: async (variables: TVariables) => {
      // an older failure's event that never came is not awaited past a new change
      awaitedEchoes.length = 0;
      const heard = changesHeard;
      try {
        return await action(variables);
      } catch (failure) {
        return failMutation(collection, failure, changesHeard === heard);
      }
    },
  };
}

// The lists reload first, so what they show next is what the back end really holds.
// `eventToCome`: the change's own "library-changed" had not arrived with its answer.
export async function failMutation(collection: string, failure: unknown, eventToCome = false): Promise<never> {
  const echo = eventToCome ? { until: 0 } : null;
  if (echo) awaitedEchoes.push(echo);
  await queryClient.invalidateQueries({ queryKey: ["library", collection] });
  keepNewestFailure(collection);
  throw new LibraryMutationError(failure, Date.now(), echo);
}

// For callers whose failure shows through `libraryListError` instead.
export function ignoreFailure(): void {}

export function importMutation<TData, TVariables>(
  collection: string,
  action: (variables: TVariables) => Promise<TData>,
): MutationOptions<TData, unknown, TVariables> {
  return { ...libraryMutation(collection, "import", action), scope: { id: "import" } };
}

export function refreshCollection(collection: string): Promise<void> {
  return queryClient
    .invalidateQueries({ queryKey: ["library", collection] }, { throwOnError: false })
    .then(() => queryClient.refetchQueries({ queryKey: ["library", collection], type: "inactive" }));
}

/** A failed change shows above its collection's lists until a list has loaded after it. */
export function libraryListError(
  collection: string,
  listState: Pick<QueryState<unknown, unknown>, "dataUpdatedAt" | "error">,
): string | null {
  let latest: LibraryMutationError | null = null;
  for (const mutation of queryClient.getMutationCache().findAll({ mutationKey: ["library", collection] })) {
    const error = mutation.state.error;
    if (mutation.state.status !== "error" || !(error instanceof LibraryMutationError)) continue;
    if (!latest || error.at >= latest.at) latest = error;
  }
  if (latest && listState.dataUpdatedAt <= latest.shownUntil) return latest.message;
  if (listState.error == null) return null;
  return listState.error instanceof Error ? listState.error.message : errorText(listState.error);
}
