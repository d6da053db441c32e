// A stand-in back end for component and module tests: commands answer from a table, events are
// fired by the test.
import { vi } from "vitest";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBackend {
  answers: Map<string, Answer>;
  calls: { command: string; args: Record<string, unknown> }[];
  // commands and subscriptions in the order the page made them ("listen:<event>" for the latter)
  order: string[];
  listeners: Map<string, Set<(payload: unknown) => void>>;
  emit(event: string, payload?: unknown): void;
  callsOf(command: string): Record<string, unknown>[];
}

export const backend: FakeBackend = {
  answers: new Map(),
  calls: [],
  order: [],
  listeners: new Map(),
  emit(event, payload = null) {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  },
  callsOf(command) {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  },
};

export class Rejection {
  constructor(readonly value: unknown) {}
}

export function resetBackend(): void {
  backend.answers.clear();
  backend.calls.length = 0;
  backend.order.length = 0;
  backend.listeners.clear();
}

export const fakeInvoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
  backend.calls.push({ command, args });
  backend.order.push(command);
  const answer = backend.answers.get(command);
  const value = typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
  const settled = await value;
  if (settled instanceof Rejection) throw settled.value;
  return settled ?? null;
});

export const fakeListen = vi.fn(async (event: string, handler: (payload: unknown) => void) => {
  backend.order.push(`listen:${event}`);
  let set = backend.listeners.get(event);
  if (!set) backend.listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => set.delete(handler);
});

export const bridgeMock = () => ({
  invoke: fakeInvoke,
  invokeBytes: vi.fn(),
  listen: fakeListen,
  hostFiles: () => null,
});
