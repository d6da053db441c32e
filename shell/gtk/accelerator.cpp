/*
 * Reads a menu shortcut from left to right, one part between plus signs at a time, in lower case.
 * Parts before the last are looked up as modifiers and the last as a key, and one unknown part
 * refuses the whole shortcut. "Shift+F12" gives "<Shift>" and then "F12", so the result is
 * "<Shift>F12".
 */
#include "shell/gtk/accelerator.hpp"

#include <cctype>
#include <map>

namespace quav::shell {

std::optional<std::string> gtk_accelerator_text(std::string_view shortcut) {
  static const std::map<std::string, std::string, std::less<>> modifiers = {
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
      {"ctrl", "<Control>"},      {"control", "<Control>"},
      {"alt", "<Alt>"},           {"option", "<Alt>"},
      {"shift", "<Shift>"},       {"super", "<Super>"},
      {"cmd", "<Super>"},         {"command", "<Super>"},
      {"meta", "<Super>"},
  };
  static const std::map<std::string, std::string, std::less<>> keys = {
      {"=", "equal"},
      {"-", "minus"},
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {";", "semicolon"},
      {"'", "apostrophe"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"\\", "backslash"},
      {"`", "grave"},
      {"plus", "plus"},
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
  };
  std::string mods;
  std::string key;
  std::string_view rest = shortcut;
  while (!rest.empty()) {
    auto plus = rest.find('+', 1);  // a lone "+" key cannot be split off; "Plus" names it
    std::string_view part = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    std::string lower;
    for (char c : part) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.empty()) return std::nullopt;
    // Text still to come means this part must be a modifier. A trailing plus leaves nothing to
    // come, so "Ctrl+" has "ctrl" read as the key and is refused.
    if (!rest.empty()) {
      auto m = modifiers.find(lower);
      if (m == modifiers.end()) return std::nullopt;
      // Two names for one modifier are added once: "Ctrl+Control+C" gives "<Control>c".
      if (mods.find(m->second) == std::string::npos) mods += m->second;
      continue;
    }
    // Letters stay in lower case; "N" becomes "n", and Shift comes from its own modifier. A lone
    // "f" also ends here, so the next test can read lower[1].
    if (lower.size() == 1 && std::isalnum(static_cast<unsigned char>(lower[0]))) {
      key = lower;
    } else if (auto k = keys.find(lower); k != keys.end()) {
      key = k->second;
    } else if (lower[0] == 'f' && lower.size() <= 3 && std::isdigit(static_cast<unsigned char>(lower[1])) &&
               (lower.size() == 2 || std::isdigit(static_cast<unsigned char>(lower[2])))) {
      int n = std::stoi(lower.substr(1));
      if (n < 1 || n > 24) return std::nullopt;
      // Writing the number afresh drops a leading zero: "F05" becomes "F5".
      key = "F" + std::to_string(n);
    } else {
      return std::nullopt;
    }
  }
  if (key.empty()) return std::nullopt;
  return mods + key;
}

}  // namespace quav::shell
