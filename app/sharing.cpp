/*
 * Loads the stored sharing answer, copies it under its lock for other code, and shapes it as JSON
 * for the page. Parsing is all or nothing: one known key with a wrong type discards the whole
 * file, which leaves every switch off.
 */
#include "app/sharing.hpp"

#include "base/fs.hpp"
#include "base/json.hpp"

namespace quav::app {

Answer read_sharing_answer(const std::filesystem::path& path) {
  auto text = read_file(path, 1 << 20);
  if (!text) return {};
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return {};
  const auto& o = *parsed;
  Answer a;
  // False only for a wrong type; missing and null keep the default. So {"asked": true,
  // "errorReports": 1} loses "asked" too.
  auto flag = [&](const char* key, bool& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!flag("asked", a.asked) || !flag("errorReports", a.error_reports) || !flag("usageStatistics", a.usage_statistics))
    return {};
  if (auto it = o.find("id"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    a.id = it->get<std::string>();
  }
  return a;
}

SharingSnapshot sharing_snapshot(Sharing& sharing) {
  auto g = sharing.answer.lock();
  if (g.poisoned()) return {};
  return {g->id, g->asked, g->error_reports, g->usage_statistics};
}

nlohmann::ordered_json sharing_state_json(const SharingSnapshot& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["available"] = true;
  o["asked"] = s.asked;
  o["errorReports"] = s.error_reports;
  o["usageStatistics"] = s.usage_statistics;
  return o;
}

}  // namespace quav::app
