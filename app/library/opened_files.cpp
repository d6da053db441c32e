// The files handed to the library by the command line or a second start, kept until the front
// end takes them.
#include "app/library/opened_files.hpp"

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/library/commands.hpp"
#include "app/library/library_state.hpp"
#include "base/utf8.hpp"

namespace quav::app {

std::vector<std::filesystem::path> paths_from_arguments(const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& base) {
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::filesystem::path arg(arguments[i]);
    if (!lowercase_extension(arg)) continue;
    out.push_back(base.empty() ? arg : base / arg);
  }
  return out;
}

void open_files(App& app, std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return;
  if (auto opened = app.state<OpenedFiles>()) {
    auto g = opened->paths.lock();
    if (!g.poisoned())
      g->insert(g->end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  }
  auto& host = app.host();
  if (host.window_exists(shell::kMainWindow)) {
    (void)host.show(shell::kMainWindow);
    (void)host.set_focus(shell::kMainWindow);
  }
  app.emit("files-opened", nullptr);
}

void handlers::library_take_opened_files(App& app, Request& request, const Command&) {
  auto opened = take_state<OpenedFiles>(app, request, "state");
  if (!opened) return;
  std::vector<std::filesystem::path> taken;
  {
    auto g = opened->paths.lock();
    if (g.poisoned()) return request.fail(kPoisonedLockText);
    taken.swap(*g);
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // A name in another encoding still reaches the page, and the answer stays valid JSON.
  for (const auto& p : taken) list.push_back(to_valid_utf8(p.native()));
  request.resolve(std::move(list));
}

}  // namespace quav::app
