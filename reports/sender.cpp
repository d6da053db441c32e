/*
 * Sends the waiting error reports one after another and deletes each file once its fate is
 * settled. A run holds the lock from start to end, prunes the folder, then reads, converts and
 * posts each report. Sent, refused and malformed reports are removed; others stay for a later run.
 */
#include "reports/sender.hpp"

#include "base/fs.hpp"
#include "reports/event.hpp"
#include "reports/waiting.hpp"

namespace quav::reports {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxReportBytes = 8u << 20;

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::size_t send_waiting_error_reports(const SenderSetup& s) {
  if (!s.waiting_folder || !s.endpoint || !s.consent || !s.run_lock) return 0;
  if (!s.consent().error_reports) return 0;
  std::lock_guard lock(*s.run_lock);
  const std::uint64_t now = s.clock();
  std::size_t sent = 0;
  const Consent start = s.consent();
  if (start.id && start.error_reports) {
    const std::string run_id = *start.id;
    prune_waiting_error_reports(*s.waiting_folder, now);
    for (const fs::path& path : list_waiting_error_reports(*s.waiting_folder)) {
      const Consent now_consent = s.consent();
      // Consent may be withdrawn or its id replaced during a run; stopping here keeps a report
      // from going out under the old id.
      if (!now_consent.error_reports || !now_consent.id || *now_consent.id != run_id) break;
      auto text = read_file(path, kMaxReportBytes);
      // An unreadable file is skipped but kept, while one that breaks the format can never be sent
      // and is removed below.
      if (!text) continue;
      auto report = read_error_report(*text);
      if (!report) {
        remove_quietly(path);
        continue;
      }
      const Json body = exception_event(*report, run_id, s.api_key, s.device);
      const usage::PostOutcome outcome = s.post(*s.endpoint, kExceptionPath, kErrorReportsDebugFolder, body);
      if (outcome.kind == usage::PostOutcome::Sent) {
        ++sent;
        remove_quietly(path);
      } else if (outcome.kind == usage::PostOutcome::Refused) {
        usage::log_to(s.log, usage::LogLevel::Warn, "quavelin_lib::error_report::sender",
                      "an error report was refused (" + std::to_string(outcome.status) + ") and is not sent again");
        remove_quietly(path);
      } else {
        // Any other outcome ends the run, leaving this report and the rest in place.
        break;
      }
    }
  }
  if (sent > 0)
    usage::log_to(s.log, usage::LogLevel::Info, "quavelin_lib::error_report",
                  "error reports sent: " + std::to_string(sent));
  return sent;
}

}  // namespace quav::reports
