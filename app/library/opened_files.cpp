// The files handed to the library by the command line or a second start, kept until the front
// end takes them.
#include "app/library/opened_files.hpp"

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/library/commands.hpp"
#include "app/library/library_state.hpp"

namespace quav::app {

namespace {

// A path's bytes as text: each broken piece of UTF-8 (its longest start that could still have
// been valid) becomes one U+FFFD, as decoders do, so a file name in another encoding still reaches
// the page and the answer stays valid JSON.
std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t len = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    std::size_t n = len == 0 ? 0 : 1;
    while (n > 0 && n < len && i + n < raw.size()) {
      const unsigned char c = at(i + n);
      if (n == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
      ++n;
    }
    if (len != 0 && n == len) {
      out.append(raw, i, len);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace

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
    if (!g.poisoned()) g->insert(g->end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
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
  for (const auto& p : taken) list.push_back(path_text(p));
  request.resolve(std::move(list));
}

}  // namespace quav::app
