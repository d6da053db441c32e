#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quav::shell {

// GTK accelerator text ("<Control><Shift>n") for a shortcut in the menu's syntax
// ("CmdOrCtrl+Shift+N"; "CmdOrCtrl" is Ctrl here); nullopt when it cannot be read.
std::optional<std::string> gtk_accelerator_text(std::string_view shortcut);

}  // namespace quav::shell
