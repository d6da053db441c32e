#pragma once
// Error reports from their failures: the front end's errors bounded and told apart, and the one
// operation that builds, cleans and keeps a report, then has the waiting ones sent.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "reports/records.hpp"
#include "reports/sender.hpp"
#include "usage/log_sink.hpp"

namespace quav::reports {

// The `error` argument of `error_report`: an object (or a four-element array) of source, name,
// message and frames. The error names "struct InterfaceError" for a wrong shape.
Result<InterfaceFailure> read_interface_error(const nlohmann::json& value);
// Name 200, message 2,000, 50 frames, function 200, file 500; a chunk id that is not 1 to 64 of
// "-", 0-9, a-f, A-F is dropped.
InterfaceFailure bound_interface_error(InterfaceFailure error);
// Over "interface", name, message and the first frame's function, file, line and column.
std::uint64_t interface_fingerprint(const InterfaceFailure& error);

// The front-end errors already recorded in this run: at most 20.
class Fingerprints {
 public:
  static constexpr std::size_t kLimit = 20;
  // True when the fingerprint is new and there was room; it is then kept.
  bool admit(std::uint64_t fingerprint);

 private:
  std::mutex mu_;
  std::set<std::uint64_t> seen_;
};

// What building a report reads of the running application.
struct ReportSources {
  std::optional<std::filesystem::path> waiting_folder;
  std::optional<std::filesystem::path> log_folder;
  // os, os version, model, chip and memory, as the computer description keeps them
  std::string os, os_version, model, chip, memory;
  std::string audio;
  std::function<std::vector<std::string>()> personal_words;
  std::optional<std::string> user_folder;
  std::optional<std::string> time_zone;
  ConsentSource consent;
  // Removes every waiting report; called when consent went while the report was kept.
  std::function<void()> remove_waiting;
  // Runs the sender once, awaited.
  std::function<void()> send_waiting;
  usage::LogSink log;
  UnixMsClock clock = system_unix_ms_clock();
};

// The failure's texts cleaned as a report keeps them (paths, then personal words, then cuts).
Failure clean_failure(Failure failure, const std::optional<std::string>& user_folder,
                      const std::vector<std::string>& words);

// Builds the report, keeps it in the waiting folder while error reports are allowed, prunes the
// folder and runs the sender. Failures are logged; the report built is answered for tests.
std::optional<ErrorReport> build_error_report(const ReportSources& sources, std::string version, std::string language,
                                              std::optional<std::string> at, Failure failure);

}  // namespace quav::reports
