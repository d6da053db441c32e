#pragma once
// Which of the shell's own plugin commands ("plugin:<module>|<command>") the page may call. The
// grants are data fixed at build time: each names the window-label patterns it holds for and
// whether the call must come from the application's own pages. The application's own commands are
// not governed here: every one of them may be called.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quav::shell {

struct Grant {
  bool local_only = true;            // only from the embedded pages, never from a remote address
  std::vector<std::string> windows;  // window-label patterns ("*" matches any run of characters)
};

// Who is calling: the window's label and whether the calling page is one of the application's own.
struct CallOrigin {
  std::string window = "main";
  bool local = true;
};

class Capabilities {
 public:
  explicit Capabilities(std::map<std::string, std::vector<Grant>, std::less<>> granted);

  static bool is_plugin_command(std::string_view name) { return name.rfind("plugin:", 0) == 0; }
  // True when one grant of the key matches the caller.
  bool allows(std::string_view key, const CallOrigin& origin) const;
  std::vector<std::string> keys() const;
  // The text a refused call fails with: "Command {key} not allowed by ACL".
  static std::string refusal(std::string_view key);

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> granted_;
};

// The one capability of the build: the core default sets, dialog "open", log "log" and window
// "start_dragging", for window "main", local pages only.
const Capabilities& default_capabilities();

bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace quav::shell
