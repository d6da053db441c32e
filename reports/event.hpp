#pragma once
// The "$exception" event an error report is posted as.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/records.hpp"
#include "usage/analytics.hpp"

namespace quav::reports {

struct LocationParts {
  std::string file;
  std::optional<std::uint32_t> line, column;
};
// "file:line:column", split from the right so a drive letter's colon stays in the file.
LocationParts location_parts(std::string_view location);
// "panic:" + file + ":" + the message with each run of ASCII digits made one "#".
std::string panic_fingerprint(std::string_view file, std::string_view message);

// The whole event body, built from the stored report; only the person properties describe the
// sending run.
Json exception_event(const ErrorReport& report, std::string_view distinct_id, std::string_view api_key,
                     const usage::DeviceContext& device);

}  // namespace quav::reports
