#include "app/window/features.hpp"

#include "app/dispatch/dispatch.hpp"
#include "app/window/commands.hpp"

namespace quav::app {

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
