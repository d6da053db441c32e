#pragma once
// Requests to the analytics service: one POST per body, sorted into three outcomes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "usage/records.hpp"

namespace quav::usage {

struct AnalyticsService {
  std::string host;  // scheme and host, no trailing path
  std::string key;   // the project key: never logged or shown
  int timeout_seconds = 15;
};
struct AnalyticsDebugFolder {
  std::filesystem::path folder;
};
using AnalyticsEndpoint = std::variant<AnalyticsService, AnalyticsDebugFolder>;

struct PostOutcome {
  enum Kind { Sent, Refused, Failed } kind = Failed;
  long status = 0;  // for Refused
};

inline constexpr const char* kBatchPath = "/batch/";
inline constexpr const char* kUsageDebugFolder = "usage-events-debug";

// Blocks the calling thread for at most the service's time-out; never throws.
PostOutcome post_to_analytics(const AnalyticsEndpoint& endpoint, std::string_view path,
                              std::string_view debug_folder_name, const Json& body);
PostOutcome write_debug_copy(const std::filesystem::path& folder, std::string_view time_text, const Json& body);

struct DeviceContext {
  std::string app_version, os, os_version, model, chip, memory;
  std::optional<std::string> language;
  std::optional<std::string> time_zone;
};

// Sets "$process_person_profile" and "$set" on an event's properties.
void add_person_properties(const DeviceContext& context, Json& properties);

}  // namespace quav::usage
