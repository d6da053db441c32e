#pragma once
// The consent answer: "sharing.json", the in-memory state, its snapshot and the consent command.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "usage/log_sink.hpp"

namespace quav::usage {

struct Answer {
  bool asked = false;
  bool error_reports = false;
  bool usage_statistics = false;
  std::optional<std::string> id;  // 32 hexadecimal digits
};

using SharingSnapshot = Answer;

Answer normalize_answer(Answer answer);
// Never fails: anything unreadable is the answer that allows nothing.
Answer read_sharing_answer(const std::filesystem::path& path);
// The four keys, compact, "id" null when absent.
std::string sharing_answer_json(const Answer& answer);
// {"available":true,"asked":…,"errorReports":…,"usageStatistics":…}
std::string sharing_state_payload(bool asked, bool error_reports, bool usage_statistics);

class Sharing {
 public:
  // Reads the answer from the file; without a file path nothing is ever kept.
  explicit Sharing(std::optional<std::filesystem::path> answer_file, LogSink log = {});

  SharingSnapshot snapshot() const;

  // Hooks of the wider application that an answer sets off; each may be empty.
  struct Effects {
    std::function<void()> restart_usage_run;  // statistics switched on
    std::function<void()> remove_waiting_error_reports;
    std::function<void()> remove_waiting_usage_events;
    std::function<void(bool usage_on)> update_last_start;
    std::function<void()> spawn_app_start_event;  // statistics switched on
    std::function<std::string()> random_id;       // 32 hexadecimal digits, "" on failure
  };
  // The consent command: a left-out switch keeps its value. Answers the new snapshot.
  SharingSnapshot answer(std::optional<bool> error_reports, std::optional<bool> usage_statistics,
                         const Effects& effects);

  const std::optional<std::filesystem::path>& answer_file() const { return file_; }

 private:
  void keep(const Answer& answer);

  std::optional<std::filesystem::path> file_;
  LogSink log_;
  mutable std::mutex mu_;
  Answer answer_;
};

// 16 random bytes as 32 lower-case hexadecimal digits.
std::string random_hex_id();

}  // namespace quav::usage
