#pragma once
// The user's own tunings, kept in the `tunings` table: reading, listing and validation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/error.hpp"

namespace quav::library {

class Statement;
struct Library;

struct TuningFields {
  std::string name;
  std::string instrument;
  std::vector<std::uint8_t> strings;  // lowest string first
  std::optional<std::uint8_t> short_string;
  bool flats = false;
};

struct CustomTuning {
  std::string id;  // "custom-" followed by a time-ordered UUID
  std::string name;
  std::string instrument;
  std::vector<std::uint8_t> strings;
  std::optional<std::uint8_t> short_string;
  bool flats = false;
  std::int64_t created_at = 0;
  bool operator==(const CustomTuning&) const = default;
};

// A new tuning id: "custom-" and a new record id.
std::string new_tuning_id();
// Raises the Database error when a column does not read.
CustomTuning read_tuning_row(Statement& row);
LibResult<std::vector<CustomTuning>> list_user_tunings(const Library& library);
// The `strings` column text, compact: [40,45,50,55,59,64].
std::string tuning_strings_json(const std::vector<std::uint8_t>& strings);
bool user_tuning_name_taken(const std::vector<CustomTuning>& tunings, std::string_view instrument,
                            std::string_view lowered_name, const std::optional<std::string>& id);
// The trimmed name, or TuningOutOfRange (or the listing's Database error). Writes nothing.
LibResult<std::string> validate_tuning(const Library& library, const TuningFields& fields,
                                       const std::optional<std::string>& id);
// Validates, checks the count against the limit of user tunings, and inserts; the new record.
LibResult<CustomTuning> insert_user_tuning(const Library& library, const TuningFields& fields);
// Validates and updates the tuning of that id (none stored: nothing changes).
LibStatus update_user_tuning(const Library& library, std::string_view id, const TuningFields& fields);
LibStatus delete_user_tuning(const Library& library, std::string_view id);
LibResult<std::uint32_t> count_user_tunings(const Library& library);

}  // namespace quav::library
