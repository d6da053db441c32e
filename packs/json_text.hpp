#pragma once
// The reader messages of the pack records and the command arguments read here.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quav::packs {

// "invalid type: integer `3`, expected a string"
inline std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json_unexpected(v) + ", expected " + std::string(expected);
}
// "invalid value: integer `-1`, expected u32"
inline std::string invalid_value(const nlohmann::json& v, std::string_view expected) {
  return "invalid value: " + describe_json_unexpected(v) + ", expected " + std::string(expected);
}

}  // namespace quav::packs
