/*
 * Posts the rolled usage files to the analytics endpoint and deletes each file once it is dealt
 * with. A run first drops files that are too old or too many, then packs whole files into batches,
 * turning each stored line into a capture event. Consent is asked again before every batch, and
 * the run lock is held throughout. A failed post ends the run and leaves the remaining files for a
 * later one.
 */
#include "usage/sender.hpp"

#include <vector>

#include "base/fs.hpp"
#include "base/utf8.hpp"

namespace quav::usage {
namespace {

constexpr const char* kTarget = "quavelin_lib::usage::sender";
constexpr std::size_t kMaxWaitingFileBytes = 256u << 20;

void remove_file(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

void append_events(const WaitingFile& file, const std::string& distinct_id, const DeviceContext& device, Json& batch) {
  auto bytes = read_file(file.path, kMaxWaitingFileBytes);
  if (!bytes.ok()) return;
  std::string text = to_valid_utf8(*bytes);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line that is not a whole record is skipped alone; the rest of the file still counts.
    if (auto record = read_recorded(line)) batch.push_back(capture_event(*record, distinct_id, device));
    start = end + 1;
  }
}

}  // namespace

Json capture_event(const Recorded& r, const std::string& distinct_id, const DeviceContext& device) {
  Json properties = r.props.is_object() ? r.props : Json::object();
  // These assignments come after the copy of props, so they win over a prop of the same name.
  if (r.screen) properties["screen"] = *r.screen;
  properties["$session_id"] = r.run;
  properties["$app_version"] = r.version;
  properties["$os"] = r.os;
  properties["$os_version"] = r.macos;
  properties["build"] = r.build;
  if (r.timezone) properties["$timezone"] = *r.timezone;
  add_person_properties(device, properties);
  Json event = Json::object();
  event["event"] = r.name;
  event["distinct_id"] = distinct_id;
  event["uuid"] = r.uuid;
  event["timestamp"] = r.at;
  event["properties"] = std::move(properties);
  return event;
}

std::string batch_api_key(const AnalyticsEndpoint& endpoint) {
  if (const auto* service = std::get_if<AnalyticsService>(&endpoint)) return service->key;
  return "phc_\u2026";
}

void send_usage(const SenderContext& c) {
  if (!c.snapshot().usage_statistics) return;
  // Two runs at once would list the same files and post them twice. Consent is read before the
  // wait to return early, and again after it because the answer may have changed meanwhile.
  std::lock_guard run_lock(*c.run_lock);
  std::uint64_t now = c.clock();
  std::string api_key = batch_api_key(c.endpoint);
  Consent at_start = c.snapshot();
  if (!at_start.id || !at_start.usage_statistics) return;
  const std::string distinct_id = *at_start.id;
  const auto& folder = c.folder;
  const auto& device = c.device;

  std::vector<WaitingFile> fresh;
  for (auto& f : list_waiting_usage_files(folder)) {
    // A clock set back would wrap the unsigned difference to a huge age and delete new files; such
    // files get age 0.
    std::uint64_t age = now > f.first_ms ? now - f.first_ms : 0;
    if (age > kMaxWaitingAge)
      remove_file(f.path);
    else
      fresh.push_back(f);
  }
  std::uint64_t total = 0;
  for (const auto& f : fresh) total += f.count;
  // Oldest files go first, by the counts in their names. With 5030 events in files of 50, one file
  // is dropped and 4980 remain.
  for (std::size_t i = 0; i < fresh.size() && total > kMaxWaitingEvents; ++i) {
    remove_file(fresh[i].path);
    total -= std::min(total, fresh[i].count);
  }

  std::vector<WaitingFile> files = list_waiting_usage_files(folder);
  std::size_t next = 0;
  while (next < files.size()) {
    Consent now_allowed = c.snapshot();
    // A different id means sharing was switched off and on again, so nothing more may go out under
    // the old one. A missing id also compares unequal.
    if (!now_allowed.usage_statistics || now_allowed.id != distinct_id) return;
    std::vector<const WaitingFile*> in_batch;
    Json batch = Json::array();
    // Files are not split: with 480 events gathered, a file of 50 waits for the next batch. The
    // empty test lets a file of more than 500 through alone, or the loop would never advance.
    while (next < files.size() && (in_batch.empty() || batch.size() + files[next].count <= kBatchEvents)) {
      in_batch.push_back(&files[next]);
      append_events(files[next], distinct_id, device, batch);
      ++next;
    }
    if (batch.empty()) {
      // Files without a single readable record are deleted here, or every later run would read
      // them again.
      for (const auto* f : in_batch) remove_file(f->path);
      continue;
    }
    // Counted now because batch is moved into the body before the log line needs the number.
    std::size_t events = batch.size();
    Json body = Json::object();
    body["api_key"] = api_key;
    body["batch"] = std::move(batch);
    PostOutcome outcome = post_to_analytics(c.endpoint, kBatchPath, kUsageDebugFolder, body);
    if (outcome.kind == PostOutcome::Failed) return;
    if (outcome.kind == PostOutcome::Refused)
      log_to(c.log, LogLevel::Warn, kTarget,
             std::to_string(events) + " usage events were refused (" + std::to_string(outcome.status) +
                 ") and are not sent again");
    // A refused batch is deleted too, since sending it again is not wanted. Deleting follows the
    // post, so a crash in between can send events twice, with the same uuids.
    for (const auto* f : in_batch) remove_file(f->path);
  }
}

}  // namespace quav::usage
