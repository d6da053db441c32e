// Drives the real window with a probe page of its own: commands with JSON and raw bodies both
// ways, a refused plugin command, an event into the page, the page policy, and the refusal of new
// windows and of navigation away. Prints one "ok:" or "FAILED:" line per check.
//   quav_window_probe [seconds]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "shell/assets/brotli_codec.hpp"
#include "shell/gtk/gtk_host.hpp"

using namespace quav::shell;

namespace {

// The script is a file of its own, so the /probe.js named here must match the path it is given in
// the asset table in main.
const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>probe</title>"
    "<script type=\"module\" src=\"/probe.js\"></script></head><body>probe</body></html>";

// The checks run one after another, and check() records a thrown error as false, so one failure
// does not stop those after it. The event check asks to listen before it has the event fired, then
// polls up to 60 times at 50 ms, about 3 seconds, because the event may arrive after the command's
// reply. The report goes out before the navigation attempt: if the page did leave, its script
// would be gone and still_here would never be sent.
const char* kScript = R"JS(
const ipc = (cmd, body, type = "application/json") =>
  fetch("ipc://localhost/" + encodeURIComponent(cmd), { method: "POST", headers: { "Content-Type": type }, body });
const results = {};
const check = async (name, f) => { try { results[name] = !!(await f()); } catch (e) { results[name] = false; } };
let eventPayload = null;
window.__quavEmit = (event, payload) => { if (event === "probe-event") eventPayload = payload; };
(async () => {
  await check("a JSON command answers JSON", async () => {
    const r = await ipc("echo", JSON.stringify({ a: 1, s: "ü" }));
    const v = await r.json();
    return r.ok && v.a === 1 && v.s === "ü";
  });
  await check("a raw body is answered with raw bytes", async () => {
    const r = await ipc("reverse", new Uint8Array([1, 2, 255]), "application/octet-stream");
    const b = new Uint8Array(await r.arrayBuffer());
    return r.ok && r.headers.get("Content-Type").startsWith("application/octet-stream") &&
      b.join() === "255,2,1";
  });
  await check("an error answer rejects with its text", async () => {
    const r = await ipc("fail", "{}");
    return r.status === 400 && (await r.json()) === "it failed";
  });
  await check("a plugin command not granted is refused", async () => {
    const r = await ipc("plugin:dialog|save", "{}");
    return !r.ok && (await r.json()) === "Command plugin:dialog|save not allowed by ACL";
  });
  await check("plugin:app|version answers the version", async () => (await (await ipc("plugin:app|version", "{}")).json()) === "0.9.0");
  await check("an event reaches a listening page with its payload intact", async () => {
    await ipc("plugin:event|listen", JSON.stringify({ event: "probe-event" }));
    await ipc("fire_event", "{}");
    for (let i = 0; i < 60 && !eventPayload; i++) await new Promise((r) => setTimeout(r, 50));
    return eventPayload && eventPayload.text === "a \"quoted\" </script> ' ü" && eventPayload.n === 3;
  });
  await check("a fetch to anywhere but the IPC channel is blocked", async () => {
    try { await fetch("https://quavelin.invalid/"); return false; } catch { return true; }
  });
  await check("new windows are refused", () => window.open("app://localhost/other.html") === null);
  await ipc("report", JSON.stringify(results));
  location.href = "https://quavelin.invalid/";
  setTimeout(() => ipc("still_here", JSON.stringify({ href: location.href })), 1000);
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  // The lengths come from strlen, so the closing null byte is not part of either asset. The table
  // entries below hold bare pointers into these two buffers, which therefore have to live until
  // the host has finished.
  auto page = compress_asset({reinterpret_cast<const std::uint8_t*>(kPage), std::strlen(kPage)});
  auto script = compress_asset({reinterpret_cast<const std::uint8_t*>(kScript), std::strlen(kScript)});
  EmbeddedAsset entries[] = {{"/index.html", page.data(), page.size()}, {"/probe.js", script.data(), script.size()}};
  AssetTable table(entries);
  AppContext context = generate_context(table);
  int failures = 0;
  bool reported = false;

  // The handler is set first, and the function returned here opens the window, so no page can send
  // a command before there is something to answer it. The lambdas capture main's counters by
  // reference, and main reads them only after this call returns.
  int status = run_gtk_host(context, {}, [&](Host& host) -> std::function<void()> {
    host.set_command_handler([&](std::string name, CommandBody body, Reply reply) {
      if (name == "echo") return reply.resolve(nlohmann::ordered_json::parse(body.text()));
      if (name == "reverse") {
        // The bytes 1, 2, 255 become 255, 2, 1. The copy and the reply are both moved into the
        // thread, so it uses nothing of this call after the handler has returned.
        std::vector<std::uint8_t> b(body.data.rbegin(), body.data.rend());
        // answered from another thread, as the blocking pool answers
        std::thread([r = std::move(reply), b = std::move(b)]() mutable { r.resolve_bytes(std::move(b)); }).detach();
        return;
      }
      if (name == "fail") return reply.reject("it failed");
      if (name == "fire_event") {
        // Quotes, a closing script tag, an apostrophe and a non-ASCII letter are the characters
        // that get damaged if the payload is put into script text without proper escaping.
        host.emit("probe-event", {{"text", "a \"quoted\" </script> ' ü"}, {"n", 3}});
        return reply.resolve(nullptr);
      }
      if (name == "report") {
        reported = true;
        auto results = nlohmann::json::parse(body.text());
        // The parsed object keeps its keys sorted, so the lines print in alphabetical order and
        // not in the order the checks ran.
        for (const auto& [check, ok] : results.items()) {
          std::printf("%s: %s\n", ok.get<bool>() ? "ok" : "FAILED", check.c_str());
          if (!ok.get<bool>()) ++failures;
        }
        return reply.resolve(nullptr);
      }
      // Sent one second after the page tried to leave. The rfind from position 0 is a prefix test,
      // and a missing href reads as empty and so counts as a failure. The exit status 0 asked for
      // here does not hide failed checks, since main adds in the count at the end.
      if (name == "still_here") {
        std::string href = nlohmann::json::parse(body.text()).value("href", "");
        bool stayed = href.rfind("app://localhost/", 0) == 0;
        std::printf("%s: navigation away is refused\n", stayed ? "ok" : "FAILED");
        if (!stayed) ++failures;
        reply.resolve(nullptr);
        host.request_exit(0);
        return;
      }
      // This text differs from the refusal the page expects for the dialog plugin, so that check
      // fails if the host lets the command through to here.
      reply.reject("Command " + name + " not found");
    });
    return [&host, &context, seconds] {
      if (!host.create_window(context.main_window.window).ok()) host.request_exit(1);
      // GLib takes a plain function pointer, so the lambda captures nothing and gets the host as
      // its data argument. It fires once, and only if the loop is still running, for example
      // because the page left and still_here never came.
      g_timeout_add_seconds(
          seconds,
          [](gpointer h) -> gboolean {
            std::printf("FAILED: the probe page finished in time\n");
            static_cast<Host*>(h)->request_exit(1);
            return G_SOURCE_REMOVE;
          },
          &host);
    };
  });
  // Catches a run that ended before any results arrived, such as when the window could not be
  // created; the failure count alone would still be 0 then.
  if (!reported) {
    std::printf("FAILED: the probe page reported\n");
    return 1;
  }
  // Any failure becomes exit status 1: two failed checks with a loop status of 0 still give 1.
  return status != 0 || failures != 0 ? 1 : 0;
}
