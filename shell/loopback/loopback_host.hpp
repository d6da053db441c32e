#pragma once
// The application with no window: the embedded front end, its commands (POST /ipc/<command>) and
// its events (a WebSocket at /events) served on 127.0.0.1 at a free port, for browsers and the
// browser tests. Every request must carry the run's secret (a cookie set by the first page load
// from the printed address) and name this server as Host and, where a browser sends one, as
// Origin; nothing else gets in.
//
// Its file dialog is the browser's file chooser: the host asks the page (the event
// kFileDialogEvent), the page sends the chosen files' bytes (POST /dialog/upload?name=<name>),
// which the host keeps in a private folder of the run and names by path, and then answers the
// dialog with those paths (POST /dialog/answer). A chosen folder is made first (POST
// /dialog/folder?name=<name>) and its files are sent into it (&folder=<its path>, each name the
// file's place in it). A file dropped on the page takes the same upload.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/assets/context.hpp"
#include "shell/host.hpp"

namespace quav::shell {

// {"id": n, "title": "…", "multiple": bool, "directory": bool, "extensions": ["gp5", …]}: the page
// shows its file chooser and answers dialog n.
inline constexpr const char* kFileDialogEvent = "host-file-dialog";

struct LoopbackOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  // Test-only controls under /test/ (choose a menu item by id, or {"predefined": "quit"}; fire a
  // window event; queue dialog answers; hand over a second start; send the page an event). Off
  // unless asked for.
  bool test_controls = false;
  // A fixed secret for tests; empty draws a new random one.
  std::string secret;
  // Commands whose argument is a raw byte body may send up to byte_body_cap; every other command
  // is a JSON object and gets json_body_cap. Host, Origin and the secret are checked before any
  // body is read, so a stranger's body costs nothing.
  std::vector<std::string> byte_commands;
  std::size_t json_body_cap = 32u << 20;
  std::size_t byte_body_cap = 100u << 20;  // the largest tab file, of which a text sample is part
  // Connections that have shown the secret: one more past this many is answered 503 and closed.
  // Such a connection that sends nothing for idle_timeout (or takes longer than that over one
  // request's headers or one piece of a body) is closed.
  std::size_t max_connections = 64;
  std::chrono::milliseconds idle_timeout{30000};
  // Connections that have not shown the secret yet must finish their first headers within
  // header_timeout; when max_new_connections of them are waiting, a new one takes the place of
  // the one that has waited longest and has not shown the secret in what it sent so far. One that
  // sends nothing at all is handed over by the system, to start waiting, only after about a second.
  std::size_t max_new_connections = 64;
  std::chrono::milliseconds header_timeout{3000};
  // Where the run's folder of handed-over files is made (mode 0700, removed when the host goes);
  // empty: the system's temporary folder.
  std::filesystem::path upload_parent{};
};

// A browser's file name as one safe path component: its base name as valid UTF-8 with no control
// characters, never empty, "." or "..", and short enough for any file system; the extension kept.
std::string safe_upload_name(std::string_view browser_name);

class LoopbackHost : public Host {
 public:
  using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Binds the listening socket; fails when the port cannot be had.
  static Result<std::unique_ptr<LoopbackHost>> create(const AppContext& context, LoopbackOptions options = {});
  ~LoopbackHost() override;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The address to open: the origin with the secret, which the first page load trades for a cookie.
  std::string address() const;
  const std::string& secret() const;

  // Called on the main thread by the test control /test/second-instance.
  void set_second_instance_handler(SecondInstanceHandler handler);

  // ---- Host ----
  QUAV_HOST_OVERRIDES

  struct Impl;

 private:
  explicit LoopbackHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds the loopback host, lets the application attach, prints the address on stdout and runs
// until exit.
int run_loopback_host(const AppContext& context, LoopbackOptions options, HostEntry app);

}  // namespace quav::shell
