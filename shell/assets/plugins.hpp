#pragma once
// The shell's own plugin commands that the page uses ("plugin:log|log", "plugin:dialog|open",
// "plugin:app|version", the event subscriptions, the window getters), shared by every real host.
// Each call is checked against the context's capabilities first.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets/capabilities.hpp"
#include "shell/assets/context.hpp"
#include "shell/host.hpp"

namespace quav::shell {

// A window ability beyond Host that a host may offer: moving the window by the pointer.
class WindowDragging {
 public:
  virtual ~WindowDragging() = default;
  virtual Status start_dragging(std::string_view label) = 0;
};

class PluginCommands {
 public:
  PluginCommands(Host& host, const AppContext& context, WindowDragging* dragging = nullptr);

  // Refuses with the capability text unless granted; otherwise carries the command out. Runs on
  // the host's main thread; dialogs answer later.
  void call(std::string_view key, const CommandBody& body, Reply reply, const CallOrigin& origin);

  // Whether the page currently listens to `event`. Any thread.
  bool listening(std::string_view event) const;
  // The events the page listens to now, each once and sorted. Any thread.
  std::vector<std::string> listened() const;
  // A new page load drops the old page's subscriptions.
  void reset_listeners();

 private:
  void carry_out(std::string_view key, const nlohmann::json& args, Reply reply);
  void window_command(std::string_view command, const nlohmann::json& args, Reply& reply);

  Host& host_;
  const AppContext& context_;
  WindowDragging* dragging_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::string> listeners_;  // subscription id -> event name
  std::uint32_t next_id_ = 1;
};

}  // namespace quav::shell
