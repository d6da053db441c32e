// The files handed to the library by the command line or a second start, kept until the front
// end takes them.
#include "app/library/opened_files.hpp"

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/library/commands.hpp"
#include "app/library/library_state.hpp"
#include "base/utf8.hpp"
#include "shell/log.hpp"

namespace quav::app {

// Starts at 1 to pass over the program path. Options need no special handling: an argument without
// a tab file's extension is dropped, and the rest keep their order.
std::vector<std::filesystem::path> paths_from_arguments(const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& base) {
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::filesystem::path arg(arguments[i]);
    if (!lowercase_extension(arg)) continue;
    // Joining leaves an absolute argument as it is: with base "/home/u", "a.gp" becomes
    // "/home/u/a.gp" but "/x/a.gp" stays.
    out.push_back(base.empty() ? arg : base / arg);
  }
  return out;
}

namespace {

// Drops the oldest paths until both caps hold; answers how many went.
std::size_t keep_newest(std::vector<std::filesystem::path>& list) {
  // Counts from the newest end. The break comes before `keep` grows, so the path that crosses the
  // byte cap goes too, along with everything older. With 10002 short paths `keep` stops at 10000
  // and the 2 oldest are dropped.
  std::size_t bytes = 0, keep = 0;
  for (auto it = list.rbegin(); it != list.rend() && keep < kOpenedFilesMaxPaths; ++it, ++keep) {
    bytes += it->native().size();
    if (bytes > kOpenedFilesMaxBytes) break;
  }
  const std::size_t dropped = list.size() - keep;
  if (dropped) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(dropped));
    list.shrink_to_fit();
  }
  return dropped;
}

}  // namespace

void open_files(App& app, std::vector<std::filesystem::path> paths) {
  // Nothing to open means no event, and the window is not brought forward.
  if (paths.empty()) return;
  std::size_t dropped = 0;
  if (auto opened = app.state<OpenedFiles>()) {
    auto g = opened->paths.lock();
    if (!g.poisoned()) {
      // New paths go at the end; keep_newest relies on this oldest-first order.
      g->insert(g->end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
      dropped = keep_newest(*g);
    }
  }
  // The lock is released by now, so logging, window calls and the event do not hold up a handler
  // that wants the queue.
  if (dropped)
    shell::log_warn("quavelin_lib::opened_files",
                    "dropped the " + std::to_string(dropped) + " oldest opened files the page had not taken: at most " +
                        std::to_string(kOpenedFilesMaxPaths) + " files or 16 MiB of paths wait at once");
  auto& host = app.host();
  if (host.window_exists(shell::kMainWindow)) {
    (void)host.show(shell::kMainWindow);
    (void)host.set_focus(shell::kMainWindow);
  }
  // The event carries no paths. It goes out after they are queued, so a page that answers it with
  // library_take_opened_files finds them.
  app.emit("files-opened", nullptr);
}

void handlers::library_take_opened_files(App& app, Request& request, const Command&) {
  auto opened = take_state<OpenedFiles>(app, request, "state");
  if (!opened) return;
  std::vector<std::filesystem::path> taken;
  {
    auto g = opened->paths.lock();
    if (g.poisoned()) return request.fail(kPoisonedLockText);
    // Swapping empties the queue under the lock, so a path is handed out once, and the conversion
    // to JSON runs after the lock is released.
    taken.swap(*g);
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // A name in another encoding still reaches the page, and the answer stays valid JSON.
  for (const auto& p : taken) list.push_back(to_valid_utf8(p.native()));
  request.resolve(std::move(list));
}

}  // namespace quav::app
