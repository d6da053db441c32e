#pragma once
// The stored error report: its records, the exact compact writer of its file and the strict reader
// the sender reads every waiting file with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quav::reports {

using Json = nlohmann::ordered_json;

enum class ErrorSource { Error, UnhandledRejection };

struct JsFrame {
  std::string function;
  std::string file;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::optional<std::string> chunk_id;
  bool operator==(const JsFrame&) const = default;
};

struct CrashFrame {
  std::optional<std::uint64_t> image;
  std::uint64_t offset = 0;
  std::optional<std::string> symbol;
  bool operator==(const CrashFrame&) const = default;
};

struct Image {
  std::string name, uuid;
  std::uint64_t base = 0, size = 0;
  std::string arch;
  bool own = false;
  bool operator==(const Image&) const = default;
};

struct CrashStack {
  std::vector<CrashFrame> frames;
  std::vector<Image> images;
  bool operator==(const CrashStack&) const = default;
};

struct InterfaceFailure {
  ErrorSource source = ErrorSource::Error;
  std::string name, message;
  std::vector<JsFrame> frames;
  bool operator==(const InterfaceFailure&) const = default;
};

struct PanicFailure {
  std::string message, location, thread;
  std::optional<CrashStack> stack;
  bool operator==(const PanicFailure&) const = default;
};

struct CrashFailure {
  std::string exception, detail, termination, thread;
  CrashStack stack;
  bool operator==(const CrashFailure&) const = default;
};

using Failure = std::variant<InterfaceFailure, PanicFailure, CrashFailure>;

struct Context {
  std::string os = "macOS";  // what a stored context without "os" reads as
  std::string macos, model, chip, memory, audio, language;
  std::string build = "release";
  std::optional<std::string> timezone;
  bool operator==(const Context&) const = default;
};

struct ErrorReport {
  std::string uuid, at, version;
  Failure failure;
  Context app;
  std::vector<std::string> log;
  bool operator==(const ErrorReport&) const = default;
};

// 16 bytes of the system's random source as 32 lower-case hexadecimal digits.
std::string random_hex_id();
// A version-4 UUID text made from 32 hexadecimal digits.
std::string uuid_from_hex(std::string_view hex);

Json failure_json(const Failure& failure);
Json error_report_json(const ErrorReport& report);
// The file's bytes: compact JSON, keys in the record's order, nothing after it.
std::string error_report_text(const ErrorReport& report);
// Exactly one JSON value with white space around it; any broken rule fails the whole text.
Result<ErrorReport> read_error_report(std::string_view text);

}  // namespace quav::reports
