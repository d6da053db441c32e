// A stand-in for `quavelin --serve` while the application has no loopback mode of its own: it
// speaks the same wire protocol (the page from the build output under the page policy, the run's
// secret traded for a cookie, POST /ipc/<command>, events on the /events WebSocket, and the test
// controls under /test/) and answers the shell's commands from small state kept under $HOME, so
// that the consent answer survives a restart as it does with the real back end.
//   node stand-in-host.mjs <dist folder> [paths to open…]
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { homedir } from "node:os";
import { extname, join, normalize } from "node:path";

const [dist, ...openedPaths] = process.argv.slice(2);
if (!dist) {
  console.error("usage: stand-in-host.mjs <dist folder> [paths…]");
  process.exit(2);
}

const secret = randomBytes(24).toString("hex");
const cookieName = "quavelin-key";
const configDir = join(process.env.XDG_CONFIG_HOME ?? join(homedir(), ".config"), "com.morlend.quavelin.desktop");
const sharingFile = join(configDir, "sharing.json");
const policy =
  "base-uri 'none'; connect-src ipc: http://ipc.localhost {origin} ws://{host}; default-src 'self'; img-src 'self' blob:; object-src 'none'; script-src 'self'";
const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

function readSharing() {
  try {
    return JSON.parse(readFileSync(sharingFile, "utf8"));
  } catch {
    return { asked: false, errorReports: false, usageStatistics: false, id: null };
  }
}

function sharingState() {
  const answer = readSharing();
  return {
    available: true,
    asked: answer.asked === true,
    errorReports: answer.errorReports === true,
    usageStatistics: answer.usageStatistics === true,
  };
}

let pendingOpened = [...openedPaths];
let nextListener = 1;
const listeners = new Map();
const sockets = new Set();
const logLines = [];

const commands = {
  "plugin:app|version": () => "0.9.0",
  "plugin:log|log": (args) => {
    logLines.push(args);
    process.stderr.write(`log ${args.level} webview::${args.location}: ${args.message}\n`);
    return null;
  },
  "plugin:event|listen": (args) => {
    const id = nextListener++;
    listeners.set(id, args.event);
    return id;
  },
  "plugin:event|unlisten": (args) => {
    listeners.delete(args.eventId);
    return null;
  },
  "plugin:window|is_fullscreen": () => false,
  "plugin:dialog|open": () => null,
  platform: () => "linux",
  features: () => [],
  interface_language: () => null,
  usage_screen: () => null,
  usage_event: () => null,
  error_report: () => null,
  set_sidebar_menu: () => null,
  set_zoom_menu: () => null,
  engine_set_volume: () => null,
  packs_index: () => [],
  library_tunings: () => [],
  sharing_state: () => sharingState(),
  sharing_answer: (args) => {
    const now = readSharing();
    const next = {
      asked: true,
      errorReports: typeof args.errorReports === "boolean" ? args.errorReports : now.errorReports === true,
      usageStatistics: typeof args.usageStatistics === "boolean" ? args.usageStatistics : now.usageStatistics === true,
      id: now.id ?? randomBytes(16).toString("hex"),
    };
    mkdirSync(configDir, { recursive: true });
    writeFileSync(sharingFile, JSON.stringify(next));
    return sharingState();
  },
  sharing_open_notice: () => null,
  audio_output: () => ({
    devices: [
      { id: "pulse:builtin", name: "Built-in Audio Analog Stereo" },
      { id: "pulse:usb", name: "USB Audio Interface" },
    ],
    chosen: null,
    missing: null,
    inUse: true,
    sampleRate: 48000,
    bufferFrames: 256,
    bufferChoices: [128, 256, 512, 1024],
    latencyMs: 5.3,
  }),
  library_take_opened_files: () => {
    const taken = pendingOpened;
    pendingOpened = [];
    return taken;
  },
};

function emit(event, payload = null) {
  if (![...listeners.values()].includes(event)) return;
  const frame = wsFrame(JSON.stringify({ event, payload }));
  for (const socket of sockets) socket.write(frame);
}

function wsFrame(text) {
  const body = Buffer.from(text);
  const head =
    body.length < 126
      ? Buffer.from([0x81, body.length])
      : body.length < 65536
        ? Buffer.from([0x81, 126, body.length >> 8, body.length & 255])
        : Buffer.concat([
            Buffer.from([0x81, 127]),
            (() => {
              const b = Buffer.alloc(8);
              b.writeBigUInt64BE(BigInt(body.length));
              return b;
            })(),
          ]);
  return Buffer.concat([head, body]);
}

const menuEvents = { settings: "open-settings", "toggle-sidebar": "toggle-sidebar" };

function sameSecret(text) {
  const a = Buffer.from(String(text));
  const b = Buffer.from(secret);
  return a.length === b.length && timingSafeEqual(a, b);
}

function hasCookie(req) {
  const cookie = req.headers.cookie ?? "";
  return cookie.split(/;\s*/).some((part) => part.startsWith(`${cookieName}=`) && sameSecret(part.slice(cookieName.length + 1)));
}

let origin = "";
let hostText = "";

function refused(req, originRequired) {
  if (req.headers.host !== hostText) return "forbidden: foreign host";
  if (req.headers.origin !== undefined) {
    if (req.headers.origin !== origin) return "forbidden: foreign origin";
  } else if (originRequired) return "forbidden: no origin";
  return hasCookie(req) ? null : "forbidden: no secret";
}

function send(res, status, type, body) {
  res.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store" });
  res.end(body);
}

const server = createServer((req, res) => {
  const url = new URL(req.url, origin);
  if (req.method === "GET" && url.searchParams.get("key") && sameSecret(url.searchParams.get("key"))) {
    if (req.headers.host !== hostText) return send(res, 403, "text/plain", "forbidden: foreign host");
    res.writeHead(303, {
      Location: url.pathname,
      "Set-Cookie": `${cookieName}=${secret}; Path=/; HttpOnly; SameSite=Strict`,
      "Cache-Control": "no-store",
    });
    return res.end();
  }
  const isIpc = url.pathname.startsWith("/ipc/");
  const isTest = url.pathname.startsWith("/test/");
  const no = refused(req, isIpc || isTest || req.method !== "GET");
  if (no) return send(res, 403, "text/plain", no);
  if (isIpc || isTest) {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      let args = {};
      try {
        const text = Buffer.concat(chunks).toString("utf8");
        args = text === "" ? {} : JSON.parse(text);
      } catch {
        return send(res, 400, "application/json", JSON.stringify("invalid args"));
      }
      if (isTest) {
        const what = url.pathname.slice(6);
        if (what === "menu") emit(menuEvents[args.id] ?? args.id);
        else if (what === "emit") emit(args.event, args.payload ?? null);
        else if (what === "second-instance") {
          pendingOpened.push(...(args.args ?? []));
          emit("files-opened");
        } else if (what === "log") return send(res, 200, "application/json", JSON.stringify(logLines));
        else return send(res, 404, "text/plain", "no such control");
        return send(res, 200, "application/json", "null");
      }
      const name = decodeURIComponent(url.pathname.slice(5));
      const handler = commands[name];
      if (!handler) return send(res, 400, "application/json", JSON.stringify(`Command ${name} not found`));
      send(res, 200, "application/json", JSON.stringify(handler(args) ?? null));
    });
    return;
  }
  let path = decodeURIComponent(url.pathname);
  if (path === "/" || path === "") path = "/index.html";
  let file = normalize(join(dist, path));
  if (!file.startsWith(normalize(dist)) || !existsSync(file) || extname(file) === "") file = join(dist, "index.html");
  const type = types[extname(file)] ?? "application/octet-stream";
  res.writeHead(200, {
    "Content-Type": type,
    "Cache-Control": "no-store",
    ...(type.startsWith("text/html")
      ? { "Content-Security-Policy": policy.replace("{origin}", origin).replace("{host}", hostText) }
      : {}),
  });
  res.end(readFileSync(file));
});

server.on("upgrade", (req, socket) => {
  if (new URL(req.url, origin).pathname !== "/events" || refused(req, true)) {
    socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
    return;
  }
  const accept = createHash("sha1")
    .update(`${req.headers["sec-websocket-key"]}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
    .digest("base64");
  socket.write(
    `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
  sockets.add(socket);
  socket.on("data", () => undefined);
  socket.on("close", () => sockets.delete(socket));
  socket.on("error", () => sockets.delete(socket));
});

server.listen(0, "127.0.0.1", () => {
  const { port } = server.address();
  hostText = `127.0.0.1:${port}`;
  origin = `http://${hostText}`;
  console.log(`${origin}/?key=${secret}`);
});
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(0));
