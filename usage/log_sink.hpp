#pragma once
// Where usage code writes its log lines; the app points it at the shell's logger.
#include <functional>
#include <string_view>

namespace quav::usage {

enum class LogLevel { Info, Warn, Error };
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

inline void log_to(const LogSink& sink, LogLevel level, std::string_view target, std::string_view message) {
  if (sink) sink(level, target, message);
}

}  // namespace quav::usage
