import { describe, expect, it, vi } from "vitest";
import { createBridge, type BridgeEnv } from "./bridge";

interface Sent {
  url: string;
  init: RequestInit;
}

class FakeSocket {
  static last: FakeSocket | null = null;
  readyState = 0;
  onmessage: ((message: MessageEvent) => void) | null = null;
  onclose: (() => void) | null = null;
  private opened: (() => void)[] = [];
  constructor(readonly url: string) {
    FakeSocket.last = this;
    setTimeout(() => {
      this.readyState = 1;
      for (const open of this.opened) open();
    }, 0);
  }
  addEventListener(type: string, listener: () => void) {
    if (type === "open") this.opened.push(listener);
  }
  receive(data: unknown) {
    this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) } as MessageEvent);
  }
}

function env(protocol: string, answer: (url: string, init: RequestInit) => Response) {
  const sent: Sent[] = [];
  const target: BridgeEnv["target"] = {};
  const fetchStub = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    sent.push({ url: String(url), init: init ?? {} });
    return answer(String(url), init ?? {});
  });
  const bridge = createBridge({
    protocol,
    host: "127.0.0.1:4711",
    fetch: fetchStub as unknown as typeof fetch,
    WebSocket: FakeSocket as unknown as typeof WebSocket,
    target,
  });
  return { bridge, sent, target };
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

describe("commands", () => {
  it.each([
    ["http:", "/ipc/library_tabs"],
    ["app:", "ipc://localhost/library_tabs"],
  ])("over %s go to %s as a JSON body", async (protocol, url) => {
    const { bridge, sent } = env(protocol, () => json({ tabs: [] }));
    await expect(bridge.invoke("library_tabs", { id: "a" })).resolves.toEqual({ tabs: [] });
    expect(sent[0]!.url).toBe(url);
    expect(sent[0]!.init.method).toBe("POST");
    expect(new Headers(sent[0]!.init.headers).get("Content-Type")).toBe("application/json");
    expect(sent[0]!.init.body).toBe('{"id":"a"}');
  });

  it("escapes plugin command names in the address", async () => {
    const { bridge, sent } = env("app:", () => json("0.9.0"));
    await bridge.invoke("plugin:app|version");
    expect(sent[0]!.url).toBe("ipc://localhost/plugin%3Aapp%7Cversion");
  });

  it.each([
    ["a JSON error text", json("a name can't be blank", 400), "a name can't be blank"],
    ["a read error object", json({ message: "gone", missing: true }, 400), { message: "gone", missing: true }],
    ["a plain-text host refusal", new Response("forbidden: no secret", { status: 403 }), "forbidden: no secret"],
  ])("rejects with %s", async (_, response, rejection) => {
    const { bridge } = env("http:", () => response);
    await expect(bridge.invoke("library_rename_folder")).rejects.toEqual(rejection);
  });

  it("hands byte answers over as bytes and sends byte bodies raw", async () => {
    const { bridge, sent } = env(
      "http:",
      () => new Response(new Uint8Array([1, 2, 255]), { headers: { "Content-Type": "application/octet-stream" } }),
    );
    const answer = await bridge.invokeBytes("tab_text_encoding", new Uint8Array([9, 8]));
    expect(answer).toEqual(new Uint8Array([1, 2, 255]));
    expect(new Headers(sent[0]!.init.headers).get("Content-Type")).toBe("application/octet-stream");
    expect(sent[0]!.init.body).toEqual(new Uint8Array([9, 8]));
  });

  it("reads an empty answer as null", async () => {
    const { bridge } = env("http:", () => new Response("", { headers: { "Content-Type": "application/json" } }));
    await expect(bridge.invoke("usage_screen")).resolves.toBeNull();
  });
});

describe("events", () => {
  it("over the loopback host arrive on the events socket once subscribed, until unlistened", async () => {
    let id = 0;
    const { bridge, sent } = env("http:", () => json(++id));
    const heard: unknown[] = [];
    const stop = await bridge.listen("library-changed", (payload) => heard.push(payload));
    const socket = FakeSocket.last!;
    expect(socket.url).toBe("ws://127.0.0.1:4711/events");
    expect(sent.map((s) => [s.url, s.init.body])).toEqual([["/ipc/plugin%3Aevent%7Clisten", '{"event":"library-changed"}']]);

    socket.receive({ event: "library-changed", payload: null });
    socket.receive({ event: "audio-output", payload: { devices: [] } });
    socket.receive("not json");
    expect(heard).toEqual([null]);

    stop();
    socket.receive({ event: "library-changed", payload: null });
    expect(heard).toEqual([null]);
    expect(sent[1]!.init.body).toBe('{"event":"library-changed","eventId":1}');
  });

  it("in the desktop window arrive through the page's emit function, with no socket", async () => {
    FakeSocket.last = null;
    const { bridge, target } = env("app:", () => json(7));
    const heard: unknown[] = [];
    await bridge.listen("files-opened", (payload) => heard.push(payload));
    target.__quavEmit!("files-opened", null);
    target.__quavEmit!("other", 1);
    expect(heard).toEqual([null]);
    expect(FakeSocket.last).toBeNull();
  });

  it("keeps delivering to the other listeners when one throws", async () => {
    let id = 0;
    const { bridge, target } = env("app:", () => json(++id));
    const heard: string[] = [];
    await bridge.listen("beats-kit", () => {
      throw new Error("listener broke");
    });
    await bridge.listen("beats-kit", (payload) => heard.push(String(payload)));
    const rethrown = vi.spyOn(globalThis, "queueMicrotask").mockImplementation(() => undefined);
    target.__quavEmit!("beats-kit", "drums");
    expect(heard).toEqual(["drums"]);
    // the failure still reaches the page's error handler, which logs and reports it
    expect(rethrown).toHaveBeenCalledTimes(1);
    rethrown.mockRestore();
  });

  it("fails the subscription when the host refuses it", async () => {
    const { bridge } = env("app:", () => json("Command plugin:event|listen not allowed by ACL", 400));
    await expect(bridge.listen("x", () => undefined)).rejects.toBe("Command plugin:event|listen not allowed by ACL");
  });
});

describe("the hand-over of a browser's files", () => {
  it("posts the bytes under the file's name and the dialog's answer when served, and is absent in the window", async () => {
    const { bridge, sent } = env("http:", (url) =>
      url.startsWith("/dialog/upload") ? json("/tmp/quavelin-files-x/1/a b.gp") : json(null),
    );
    const bytes = new Blob(["gp"]);
    await expect(bridge.files!.handOver("a b.gp", bytes)).resolves.toBe("/tmp/quavelin-files-x/1/a b.gp");
    expect(sent[0]!.url).toBe("/dialog/upload?name=a%20b.gp");
    expect(new Headers(sent[0]!.init.headers).get("Content-Type")).toBe("application/octet-stream");
    expect(sent[0]!.init.body).toBe(bytes);
    await bridge.files!.answerDialog(3, ["/tmp/quavelin-files-x/1/a b.gp"]);
    expect(sent[1]!.url).toBe("/dialog/answer");
    expect(sent[1]!.init.body).toBe('{"id":3,"paths":["/tmp/quavelin-files-x/1/a b.gp"]}');
    await bridge.files!.handOver("Sub/c.gp", bytes, "/tmp/q/2/Set");
    expect(sent[2]!.url).toBe("/dialog/upload?name=Sub%2Fc.gp&folder=%2Ftmp%2Fq%2F2%2FSet");

    const refused = env(
      "http:",
      () => new Response("request too large: the body may hold at most 104857600 bytes", { status: 413 }),
    );
    await expect(refused.bridge.files!.handOver("big.gp", bytes)).rejects.toBe(
      "request too large: the body may hold at most 104857600 bytes",
    );
    expect(env("app:", () => json(null)).bridge.files).toBeNull();
  });
});
