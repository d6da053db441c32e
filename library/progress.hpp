#pragma once
// Progress entries: the player's rating of one go at an exercise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/error.hpp"

namespace quav::library {

class Statement;
struct Library;

enum class Rating { Good, Medium, Bad };
const char* rating_name(Rating r);
std::optional<Rating> rating_from(std::string_view text);

struct ProgressEntry {
  std::string id;
  std::optional<std::string> exercise_id;  // only in the list of all entries
  std::int64_t recorded_at = 0;
  std::uint32_t bpm = 0;
  Rating rating = Rating::Good;
  std::uint32_t seconds = 0;
  bool operator==(const ProgressEntry&) const = default;
};

ProgressEntry read_progress_entry_row(Statement& row);
ProgressEntry read_progress_entry_with_exercise(Statement& row);
// Every entry with its exercise id, oldest first.
LibResult<std::vector<ProgressEntry>> list_progress_entries(const Library& library);
LibResult<std::vector<ProgressEntry>> read_exercise_progress(const Library& library, std::string_view exercise_id);
LibStatus insert_progress_entry(const Library& library, std::string_view id, std::string_view exercise_id,
                                std::int64_t recorded_at, std::uint32_t bpm, Rating rating, std::uint32_t seconds);
// A go at the exercise now, at 30 to 300 bpm; a missing exercise is RatingOrLogOutOfRange. The
// entry as written.
LibResult<ProgressEntry> add_progress_entry(const Library& library, std::string_view exercise_id, std::uint32_t bpm,
                                            Rating rating, std::uint32_t seconds);
LibStatus clear_exercise_progress(const Library& library, std::string_view exercise_id);

}  // namespace quav::library
