// The one seam between the page and the back end. The desktop window serves the page from app://
// and takes commands on ipc://; the loopback host serves it over http and takes commands on /ipc/.
// Screens call invoke, invokeBytes and listen and never know which host they run on.

import type { ArgsParameter, ByteCommand, CommandAnswer, JsonCommand } from "./commands";

export type EventHandler = (payload: unknown) => void;

declare global {
  interface Window {
    __quavEmit?: (event: string, payload: unknown) => void;
  }
}

// What the bridge needs of the page, so that tests can stand in for either host.
export interface BridgeEnv {
  protocol: string;
  host: string;
  fetch: typeof fetch;
  WebSocket: typeof WebSocket;
  // Where the desktop host calls in with events.
  target: { __quavEmit?: (event: string, payload: unknown) => void };
}

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  invokeBytes<T = unknown>(command: string, bytes: Uint8Array): Promise<T>;
  listen(event: string, handler: EventHandler): Promise<() => void>;
  // The served host's hand-over of a browser's files: null in the window, whose dialogs and
  // drops give paths of their own.
  files: HostFiles | null;
}

// A browser's file has no path the back end could read: its bytes go to the host, which keeps
// them for the run and answers the path it keeps them at.
export interface HostFiles {
  // `folder`: a folder made by makeFolder, which the file goes into at its place `name`
  // ("Sub/Song.gp").
  handOver(name: string, bytes: Blob, folder?: string): Promise<string>;
  makeFolder(name: string): Promise<string>;
  // Answers the host's file dialog `id` with handed-over paths, or null when nothing was chosen.
  answerDialog(id: number, paths: string[] | null): Promise<void>;
}

async function errorOf(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    // a host-level failure that carries plain text
    return text || `${response.status} ${response.statusText}`.trim();
  }
}

async function answerOf(response: Response): Promise<unknown> {
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
  const text = await response.text();
  return text === "" ? null : JSON.parse(text);
}

export function createBridge(env: BridgeEnv): Bridge {
  const inWindow = env.protocol === "app:";
  const handlers = new Map<string, Map<number, EventHandler>>();
  let socket: WebSocket | null = null;

  function commandUrl(command: string): string {
    const name = encodeURIComponent(command);
    return inWindow ? `ipc://localhost/${name}` : `/ipc/${name}`;
  }

  async function post(url: string, body: BodyInit, contentType: string): Promise<Response> {
    return env.fetch(url, { method: "POST", headers: { "Content-Type": contentType }, body, credentials: "same-origin" });
  }

  async function call(command: string, body: BodyInit, contentType: string): Promise<unknown> {
    const response = await post(commandUrl(command), body, contentType);
    if (!response.ok) throw await errorOf(response);
    return answerOf(response);
  }

  async function hostAnswer(url: string, body: BodyInit, contentType: string): Promise<unknown> {
    const response = await post(url, body, contentType);
    if (!response.ok) throw await errorOf(response);
    return answerOf(response);
  }

  const files: HostFiles | null = inWindow
    ? null
    : {
        async handOver(name, bytes, folder) {
          const into = folder === undefined ? "" : `&folder=${encodeURIComponent(folder)}`;
          const url = `/dialog/upload?name=${encodeURIComponent(name)}${into}`;
          const path = await hostAnswer(url, bytes, "application/octet-stream");
          if (typeof path !== "string") throw new Error(`the host kept “${name}” but named no path for it`);
          return path;
        },
        async makeFolder(name) {
          const path = await hostAnswer(`/dialog/folder?name=${encodeURIComponent(name)}`, "", "application/json");
          if (typeof path !== "string") throw new Error(`the host made “${name}” but named no path for it`);
          return path;
        },
        async answerDialog(id, paths) {
          await hostAnswer("/dialog/answer", JSON.stringify({ id, paths }), "application/json");
        },
      };

  function deliver(event: string, payload: unknown): void {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const handler of [...forEvent.values()]) {
      try {
        handler(payload);
      } catch (error) {
        // one failing listener must not keep the event from the others
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }

  env.target.__quavEmit = deliver;

  function ensureSocket(): void {
    if (inWindow || socket) return;
    const scheme = env.protocol === "https:" ? "wss:" : "ws:";
    const opened = new env.WebSocket(`${scheme}//${env.host}/events`);
    socket = opened;
    opened.onmessage = (message: MessageEvent) => {
      let parsed: { event?: unknown; payload?: unknown };
      try {
        parsed = JSON.parse(String(message.data)) as { event?: unknown; payload?: unknown };
      } catch {
        return;
      }
      if (typeof parsed.event === "string") deliver(parsed.event, parsed.payload ?? null);
    };
    opened.onclose = () => {
      if (socket === opened) socket = null;
    };
  }

  async function socketReady(): Promise<void> {
    const current = socket;
    if (!current || current.readyState === 1) return;
    if (current.readyState !== 0) return;
    await new Promise<void>((resolve) => {
      current.addEventListener("open", () => resolve(), { once: true });
      current.addEventListener("close", () => resolve(), { once: true });
      current.addEventListener("error", () => resolve(), { once: true });
    });
  }

  return {
    files,
    invoke<T>(command: string, args: Record<string, unknown> = {}) {
      return call(command, JSON.stringify(args), "application/json") as Promise<T>;
    },
    invokeBytes<T>(command: string, bytes: Uint8Array) {
      return call(command, bytes as BodyInit, "application/octet-stream") as Promise<T>;
    },
    async listen(event: string, handler: EventHandler) {
      ensureSocket();
      await socketReady();
      const id = (await call("plugin:event|listen", JSON.stringify({ event }), "application/json")) as number;
      let forEvent = handlers.get(event);
      if (!forEvent) handlers.set(event, (forEvent = new Map()));
      forEvent.set(id, handler);
      let removed = false;
      return () => {
        if (removed) return;
        removed = true;
        forEvent.delete(id);
        if (forEvent.size === 0) handlers.delete(event);
        void call("plugin:event|unlisten", JSON.stringify({ event, eventId: id }), "application/json").catch(() => undefined);
      };
    },
  };
}

const pageBridge: Bridge | null =
  typeof window === "undefined"
    ? null
    : createBridge({
        protocol: location.protocol,
        host: location.host,
        fetch: (input, init) => fetch(input, init),
        WebSocket: window.WebSocket,
        target: window,
      });

function bridge(): Bridge {
  if (!pageBridge) throw new Error("no page to reach the back end from");
  return pageBridge;
}

// The host's own commands (events, dialogs, the log, the window) are named "plugin:…".
export type PluginCommand = `plugin:${string}`;

export function invoke<C extends JsonCommand>(command: C, ...args: ArgsParameter<C>): Promise<CommandAnswer<C>>;
export function invoke<T = unknown>(command: PluginCommand, args?: Record<string, unknown>): Promise<T>;
export function invoke(command: string, args: object = {}): Promise<unknown> {
  return bridge().invoke(command, args as Record<string, unknown>);
}

export function invokeBytes<C extends ByteCommand>(command: C, bytes: Uint8Array): Promise<CommandAnswer<C>> {
  return bridge().invokeBytes<CommandAnswer<C>>(command, bytes);
}

export function listen(event: string, handler: EventHandler): Promise<() => void> {
  return bridge().listen(event, handler);
}

// The hand-over of a browser's files, when the host takes one (served, not in the window).
export function hostFiles(): HostFiles | null {
  return pageBridge?.files ?? null;
}
