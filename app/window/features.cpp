/*
 * Splits the QUAV_FEATURES build setting into names, formats such names as text, and answers the
 * page's platform and features requests. The features handler reads the list from the managed
 * Features state rather than splitting the setting again.
 */
#include "app/window/features.hpp"

#include "app/dispatch/dispatch.hpp"
#include "app/window/commands.hpp"

namespace quav::app {

std::vector<std::string> build_features() {
  std::vector<std::string> out;
  std::string_view list = QUAV_FEATURES;
  while (!list.empty()) {
    // Without a comma, find gives npos and substr takes the whole rest, after which the list is
    // emptied to end the loop. Empty names are skipped: "a,,b," gives "a" and "b".
    auto comma = list.find(',');
    auto name = list.substr(0, comma);
    if (!name.empty()) out.emplace_back(name);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return out;
}

std::string features_text(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += ", ";
    s += n;
  }
  return s;
}

void handlers::platform(App&, Request& request, const Command&) { request.resolve("linux"); }

void handlers::features(App& app, Request& request, const Command&) {
  auto features = take_state<Features>(app, request, "features");
  if (!features) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& name : features->names) list.push_back(name);
  request.resolve(std::move(list));
}

}  // namespace quav::app
