#pragma once
// Where the updater writes its log lines; the app points it at the shell's logger, tests at a list.
#include <functional>
#include <string_view>

namespace quav::updates {

enum class LogLevel { Info, Warn, Error };
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

inline void log_to(const LogSink& sink, LogLevel level, std::string_view target, std::string_view message) {
  if (sink) sink(level, target, message);
}

}  // namespace quav::updates
