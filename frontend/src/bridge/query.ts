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
  newestFailures.clear();
  changesHeard = 0;
  awaitedEvents.length = 0;
  return queryClient;
}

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
  // The list reloads that belong to the failure (its own, and the one its event starts), and the
  // moment the last of them ended: a list read by then was read with the failure, not after it.
  private reloads = 0;
  private until: number;
  constructor(reason: unknown, at: number = Date.now()) {
    super(reasonText(reason));
    this.name = "LibraryMutationError";
    this.reason = reason;
    this.at = at;
    this.until = at;
  }

  reloading(): void {
    this.reloads += 1;
  }

  reloaded(): void {
    this.reloads -= 1;
    this.until = Math.max(this.until, Date.now());
  }

  // Lists read up to this moment show the failure.
  get shownUntil(): number {
    return this.reloads > 0 ? Infinity : this.until;
  }
}

// The newest failed change of each collection. It is known before the lists reload for it, so the
// render that the reload brings already shows it: nothing renders a list again when the change's
// own state turns to failed.
const newestFailures = new Map<string, LibraryMutationError>();

// The back end announces a failed change too, sending "library-changed" before its answer; but the
// event and the answer travel apart, and the event may come last. The reload that such a late
// event starts belongs to the failure and must not hide it.
let changesHeard = 0;
const awaitedEvents: LibraryMutationError[] = [];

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
    const failure = awaitedEvents.shift();
    failure?.reloading();
    void queryClient.invalidateQueries({ queryKey: libraryKey }).then(() => failure?.reloaded());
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
  try {
    return await mutation.execute(variables);
  } finally {
    // a library change's failure is kept apart, where `libraryListError` finds it
    cache.remove(mutation);
  }
}

export function libraryMutation<TData, TVariables>(
  collection: string,
  name: string,
  action: (variables: TVariables) => Promise<TData>,
): MutationOptions<TData, unknown, TVariables> {
  return {
    mutationKey: ["library", collection, name],
    mutationFn: async (variables: TVariables) => {
      // an older failure's event that never came is not awaited past a new change
      awaitedEvents.length = 0;
      const heard = changesHeard;
      try {
        return await action(variables);
      } catch (failure) {
        return failMutation(collection, failure, changesHeard === heard);
      }
    },
  };
}

// The lists reload, so what they show next is what the back end really holds, with the failure
// above it. `eventToCome`: the change's own "library-changed" had not arrived with its answer.
export async function failMutation(collection: string, failure: unknown, eventToCome = false): Promise<never> {
  const error = new LibraryMutationError(failure);
  newestFailures.set(collection, error);
  if (eventToCome) awaitedEvents.push(error);
  error.reloading();
  try {
    await queryClient.invalidateQueries({ queryKey: ["library", collection] });
  } finally {
    error.reloaded();
  }
  throw error;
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
  // Read whether or not a failure is kept: a list that reads its query through useQuery renders
  // again only for what it read, and a reload that brings a failure may bring the same list.
  const readAt = listState.dataUpdatedAt;
  const latest = newestFailures.get(collection);
  if (latest && readAt <= latest.shownUntil) return latest.message;
  if (listState.error == null) return null;
  return listState.error instanceof Error ? listState.error.message : errorText(listState.error);
}
