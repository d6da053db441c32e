// The one seam between the page and the back end. The desktop window serves the page from app://
// and takes commands on ipc://; the loopback host serves it over http and takes commands on /ipc/.
// Screens call invoke, invokeBytes and listen and never know which host they run on.

type Handler = (payload: unknown) => void;

declare global {
  interface Window {
    __quavEmit?: (event: string, payload: unknown) => void;
  }
}

const inWindow = location.protocol === "app:";

function commandUrl(command: string): string {
  const name = encodeURIComponent(command);
  return inWindow ? `ipc://localhost/${name}` : `/ipc/${name}`;
}

async function call(command: string, body: BodyInit, contentType: string): Promise<Response> {
  const response = await fetch(commandUrl(command), {
    method: "POST",
    headers: { "Content-Type": contentType },
    body,
    credentials: "same-origin",
  });
  if (!response.ok) {
    const text = await response.text();
    let error: unknown = text;
    try {
      error = JSON.parse(text);
    } catch {
      // a host-level failure that carries plain text
    }
    throw error;
  }
  return response;
}

async function answerOf(response: Response): Promise<unknown> {
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
  return response.json();
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await answerOf(await call(command, JSON.stringify(args), "application/json"))) as T;
}

export async function invokeBytes<T = unknown>(command: string, bytes: Uint8Array): Promise<T> {
  const body = new Blob([bytes as BlobPart]);
  return (await answerOf(await call(command, body, "application/octet-stream"))) as T;
}

const handlers = new Map<string, Map<number, Handler>>();

function deliver(event: string, payload: unknown): void {
  const forEvent = handlers.get(event);
  if (!forEvent) return;
  for (const handler of [...forEvent.values()]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

window.__quavEmit = deliver;

let socket: WebSocket | null = null;
function ensureSocket(): void {
  if (inWindow || socket) return;
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  socket = new WebSocket(`${scheme}//${location.host}/events`);
  socket.onmessage = (message) => {
    try {
      const { event, payload } = JSON.parse(String(message.data)) as { event: string; payload: unknown };
      deliver(event, payload);
    } catch (error) {
      console.error(error);
    }
  };
  socket.onclose = () => {
    socket = null;
  };
}

export async function listen(event: string, handler: Handler): Promise<() => void> {
  ensureSocket();
  const id = await invoke<number>("plugin:event|listen", { event });
  let forEvent = handlers.get(event);
  if (!forEvent) handlers.set(event, (forEvent = new Map()));
  forEvent.set(id, handler);
  return () => {
    forEvent.delete(id);
    void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}
