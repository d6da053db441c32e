/*
 * Delivers one JSON body either to the analytics service or, for a debug endpoint, to a file in a
 * folder, and reports both in the same PostOutcome. The variant held by the endpoint picks the
 * route, so callers need not know which one is in use. add_person_properties is separate: it fills
 * in an event's properties before the event is sent.
 */
#include "usage/analytics.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "net/http_client.hpp"

namespace quav::usage {

PostOutcome write_debug_copy(const std::filesystem::path& folder, std::string_view time_text, const Json& body) {
  std::string id;
  if (body.is_object()) {
    if (auto it = body.find("uuid"); it != body.end() && it->is_string()) {
      // The id comes from the body itself or, for a batch, from its first event. Without either it
      // stays empty and the file name ends in "-.json".
      id = it->get<std::string>();
    } else if (auto batch = body.find("batch");
               batch != body.end() && batch->is_array() && !batch->empty() && batch->front().is_object()) {
      if (auto u = batch->front().find("uuid"); u != batch->front().end() && u->is_string()) id = u->get<std::string>();
    }
  }
  id = id.substr(0, 8);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {PostOutcome::Failed};
  std::string name = std::string(time_text) + "-" + id + ".json";
  if (!write_file_atomic(folder / name, dump_json_pretty(body)).ok()) return {PostOutcome::Failed};
  return {PostOutcome::Sent};
}

PostOutcome post_to_analytics(const AnalyticsEndpoint& endpoint, std::string_view path,
                              std::string_view debug_folder_name, const Json& body) {
  if (const auto* debug = std::get_if<AnalyticsDebugFolder>(&endpoint)) {
    std::string time = utc_timestamp(now_unix_ms());
    // Colons are not allowed in file names on some systems.
    std::replace(time.begin(), time.end(), ':', '-');
    return write_debug_copy(debug->folder / std::string(debug_folder_name), time, body);
  }
  const auto& service = std::get<AnalyticsService>(endpoint);
  auto client = net::make_http_client(service.timeout_seconds);
  if (!client) return {PostOutcome::Failed};
  // The status is all that counts: the answer's body, of whatever size, is never read.
  auto answer = client->post_for_status(service.host + std::string(path), "application/json", dump_json(body));
  if (!answer.ok()) return {PostOutcome::Failed};
  long status = answer->status;
  if (status >= 200 && status <= 299) return {PostOutcome::Sent};
  // These two 4xx answers, a time-out and too many requests, are temporary, so they must be sorted
  // out before the range below: 429 gives Failed, while 400 gives Refused with its status.
  if (status == 408 || status == 429) return {PostOutcome::Failed};
  if (status >= 400 && status <= 499) return {PostOutcome::Refused, status};
  return {PostOutcome::Failed};
}

void add_person_properties(const DeviceContext& c, Json& properties) {
  properties["$process_person_profile"] = true;
  Json set = Json::object();
  set["$app_version"] = c.app_version;
  set["$os"] = c.os;
  set["$os_version"] = c.os_version;
  set["model"] = c.model;
  set["chip"] = c.chip;
  set["memory"] = c.memory;
  // An unknown language or time zone is left out, not sent as null.
  if (c.language) set["language"] = *c.language;
  if (c.time_zone) set["$timezone"] = *c.time_zone;
  properties["$set"] = std::move(set);
}

}  // namespace quav::usage
