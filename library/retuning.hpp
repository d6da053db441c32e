#pragma once
// The tuning a tab or a tab exercise is played in, kept as a JSON document.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quav::library {

class Statement;

struct Retuning {
  std::uint32_t track = 0;
  std::vector<std::uint8_t> strings;  // lowest string first
  std::uint8_t capo = 0;
  std::int8_t shift = 0;
  bool operator==(const Retuning&) const = default;
};

// NULL (none) or compact {"track","strings","capo","shift"}.
std::optional<std::string> write_retuning_json(const std::optional<Retuning>& retuning);
nlohmann::ordered_json retuning_json(const Retuning& retuning);
// A parsed value (a command argument or the stored text); the reader's message on failure.
Result<Retuning> read_retuning_value(const nlohmann::json& value);
// The "retuning" column of a tabs or exercises row; raises the Database error when it does not read.
std::optional<Retuning> read_retuning_column(Statement& row);
std::optional<Retuning> read_retuning_column(Statement& row, int col);
// Within the user-tuning string and pitch limits, capo at most 12, shift within -12..12.
bool check_retuning(const Retuning& retuning);

}  // namespace quav::library
