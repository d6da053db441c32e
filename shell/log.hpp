#pragma once
// The process's logger: one log file in the log folder, rotated by size, lines in one fixed format
// with the user's folder cleaned out of every message.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quav::shell {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// 2025-03-07T09:05:02Z
std::string format_utc_time(std::chrono::system_clock::time_point t);
// 2025-03-02_14-05-09, the time text of a rotated log file's name.
std::string rotation_time_text(std::chrono::system_clock::time_point t);

// Replaces the user's folder by "~" and other users' folder names after "/Users/" or "\Users\" by
// "…". An absent or empty user folder skips the first step.
std::string redact_user_paths(std::string_view text, std::optional<std::string_view> user_folder);
// The text, or its first `max_chars` characters followed by "…"; never cuts inside a character.
std::string truncate_text(std::string_view text, std::size_t max_chars);
// One log line, without a line end: time, level padded to 5, target, ": ", the cleaned message.
std::string format_log_line(std::chrono::system_clock::time_point now, LogLevel level, std::string_view target,
                            std::string_view message, std::optional<std::string_view> user_folder);

// The log file with its rotation. Not thread-safe by itself; the Logger serialises writes.
class RotatingLogFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::uint64_t kMaxBytes = 1'000'000;
  static constexpr std::size_t kKeptRotated = 3;

  // Creates the folder with its parents and opens "<product>.log" for appending, then does the
  // start-of-run rotation. nullptr when the folder or the file cannot be had.
  static std::unique_ptr<RotatingLogFile> open(std::filesystem::path folder, std::string product,
                                               Clock clock = &std::chrono::system_clock::now);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // Appends `line` and a line feed, rotating first when the file would grow past kMaxBytes.
  void write_line(std::string_view line);

  std::filesystem::path current_path() const;
  std::uint64_t size() const { return size_; }

 private:
  RotatingLogFile(std::filesystem::path folder, std::string product, Clock clock);
  bool open_current();
  void rotate();
  void prune(std::size_t keep);

  std::filesystem::path folder_;
  std::string product_;
  Clock clock_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

class Logger {
 public:
  // Installs the process's logger. An empty folder, or one that cannot be prepared, gives a logger
  // that writes nowhere. `user_folder` is what messages get cleaned of; by default $HOME, read once.
  static void init(std::filesystem::path log_folder, std::string product,
                   std::optional<std::string> user_folder = home_for_redaction());
  // Removes the logger; records go nowhere afterwards.
  static void reset();
  // The log folder when a log file is being written.
  static std::optional<std::filesystem::path> log_folder();
  static std::optional<std::string> user_folder();

  // Records below Info are dropped.
  static bool enabled(LogLevel level) { return level <= LogLevel::Info; }
  static void write(LogLevel level, std::string_view target, std::string_view message);

  // $HOME when it is set, absolute, not "/" and valid UTF-8, without a trailing "/".
  static std::optional<std::string> home_for_redaction();
};

inline void log_error(std::string_view target, std::string_view message) {
  Logger::write(LogLevel::Error, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
  Logger::write(LogLevel::Warn, target, message);
}
inline void log_info(std::string_view target, std::string_view message) {
  Logger::write(LogLevel::Info, target, message);
}
inline void log_debug(std::string_view target, std::string_view message) {
  Logger::write(LogLevel::Debug, target, message);
}
inline void log_trace(std::string_view target, std::string_view message) {
  Logger::write(LogLevel::Trace, target, message);
}

}  // namespace quav::shell
