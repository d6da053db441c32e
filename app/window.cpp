/*
 * Carries file paths from a start's arguments to the page, and turns window events into usage
 * records and saved window state. Accepted paths are queued in OpenedFiles before "files-opened"
 * is emitted, and the take handler later empties that queue into a JSON list. Moves and resizes
 * signal a SaveSignal instead; a thread waiting on it lets a burst settle and then posts one save
 * to the main thread. Closing the signal is what lets that thread end, so it has to happen before
 * the join.
 */
#include "app/window.hpp"

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/library.hpp"
#include "app/sharing.hpp"
#include "app/usage.hpp"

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
    // A length of 0 marks a byte that can't start a sequence: a stray continuation byte, C0, C1,
    // or F5 and above. Such a byte is replaced on its own.
    const std::size_t len = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    std::size_t n = len == 0 ? 0 : 1;
    // Counts how many bytes fit so far, stopping at the first that doesn't. For E2 82 41, n
    // reaches 2 of 3, so one U+FFFD stands for E2 82 and the loop resumes at 41, which comes out
    // as "A". For ED A0 80, A0 is above hi, n stays 1, and each of the three bytes gets its own
    // U+FFFD.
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
    // Advances by at least one byte, since n is 0 for an impossible lead byte and the loop would
    // otherwise never end.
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
    // The guard lives only in this block, so the lock is released before the window calls and the
    // event.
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

void on_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& cwd) {
  auto& host = app.host();
  if (host.window_exists(shell::kMainWindow)) {
    (void)host.unminimize(shell::kMainWindow);
    (void)host.show(shell::kMainWindow);
    (void)host.set_focus(shell::kMainWindow);
  }
  open_files(app, paths_from_arguments(arguments, cwd));
}

void handlers::library_take_opened_files(App& app, Request& request, const Command&) {
  auto opened = take_state<OpenedFiles>(app, request, "state");
  if (!opened) return;
  std::vector<std::filesystem::path> taken;
  {
    auto g = opened->paths.lock();
    if (g.poisoned()) return request.fail(kPoisonedLockText);
    // Swapping with an empty vector takes the whole queue in one step, so a path is handed out
    // once and a second request gets an empty array. The JSON is built after the lock is released.
    taken.swap(*g);
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : taken) list.push_back(path_text(p));
  request.resolve(std::move(list));
}

// ---- window state ----

void SaveSignal::send() {
  {
    std::lock_guard lock(mu_);
    // Messages after close are dropped, so a late notify can't keep the saver thread going.
    if (closed_) return;
    ++pending_;
  }
  cv_.notify_one();
}

void SaveSignal::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool SaveSignal::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending_ > 0 || closed_; });
  // Pending messages win over closing: a message sent before close still yields true, and false
  // comes only when nothing is left.
  if (pending_ == 0) return false;
  pending_ = 0;
  return true;
}

bool SaveSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_until(lock, deadline, [&] { return pending_ > 0 || closed_; })) return false;
  if (pending_ == 0) return false;
  pending_ = 0;
  return true;
}

WindowStateSaver::WindowStateSaver(std::shared_ptr<SaveSignal> signal, std::thread thread)
    : signal_(std::move(signal)), thread_(std::move(thread)) {}

WindowStateSaver::~WindowStateSaver() {
  signal_->close();
  if (thread_.joinable()) thread_.join();
}

void save_window_state_later(std::shared_ptr<SaveSignal> signal, shell::Host& host, std::chrono::milliseconds quiet) {
  while (signal->wait()) {
    // Each message moves the deadline. With a quiet time of 500 ms and moves at 0, 300 and 700 ms,
    // the deadline goes from 500 to 800 to 1200, and the save is posted at 1200.
    while (signal->wait_until(std::chrono::steady_clock::now() + quiet)) {
    }
    host.post_main([&host] { (void)host.save_window_state(shell::kSavedStateFlags); });
  }
}

std::shared_ptr<WindowStateSaver> start_window_state_saver(shell::Host& host, std::chrono::milliseconds quiet) {
  auto signal = std::make_shared<SaveSignal>();
  // The thread keeps its own share of the signal but only a reference to the host, which must
  // therefore outlive the saver.
  std::thread thread([signal, &host, quiet] { save_window_state_later(signal, host, quiet); });
  return std::make_shared<WindowStateSaver>(std::move(signal), std::move(thread));
}

void on_window_event(App& app, const shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::CloseRequested: {
      if (event.label != shell::kMainWindow) return;
      auto usage = app.state<Usage>();
      if (!usage) return;
      // The size is read while the window still exists to be measured; if it can't be had, the
      // earlier value stays.
      if (auto size = main_window_logical_size(app.host())) {
        auto g = usage->window_size.lock();
        if (!g.poisoned()) *g = *size;
      }
      return;
    }
    case Kind::Focused: {
      if (event.label != shell::kMainWindow) return;
      auto usage = app.state<Usage>();
      auto sharing = app.state<Sharing>();
      if (!usage || !sharing) return;
      report_screen_time(*usage, *sharing, event.focused ? ScreenChange::FocusGained : ScreenChange::FocusLost);
      return;
    }
    case Kind::Moved:
    case Kind::Resized:
      if (auto saver = app.state<WindowStateSaver>()) saver->notify();
      return;
    default:
      return;
  }
}

}  // namespace quav::app
