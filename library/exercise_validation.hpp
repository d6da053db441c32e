#pragma once
// Checks of what the front end or a pack supplies before an exercise is made or changed.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/error.hpp"
#include "library/exercises.hpp"
#include "library/retuning.hpp"

namespace quav::library {

struct ExerciseFields {
  std::string name;
  std::string instructions;
  std::uint32_t target_bpm = 0;
  ExerciseContent content;
  std::optional<ExercisePractice> practice;
  std::optional<std::string> folder_id;
};

struct ExercisePack {
  std::string id;
  std::uint32_t version = 0;
  std::string item;
  std::optional<std::uint32_t> place;
  bool operator==(const ExercisePack&) const = default;
};

struct Exercise {
  std::string id;
  std::optional<std::string> folder_id;
  std::string name;
  std::string instructions;
  std::uint32_t target_bpm = 0;
  std::uint32_t current_bpm = 0;
  ExerciseContent content;
  ExercisePractice practice;
  std::optional<std::string> file_name;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_played_at;
  std::optional<std::uint32_t> best_good_bpm;  // computed on read
  std::uint32_t routine_count = 0;             // computed on read
  std::optional<ExercisePack> pack;
  std::optional<Retuning> retuning;
  bool operator==(const Exercise&) const = default;
};

// The trimmed name and instructions.
LibResult<std::pair<std::string, std::string>> validate_exercise(const ExerciseFields& fields);
bool validate_practice(const ExercisePractice& practice, ContentKind kind);
bool check_unique_tracks(const std::vector<std::uint32_t>& tracks);
// A complete record ready for insert_exercise; writes nothing.
LibResult<Exercise> new_exercise_record(const ExerciseFields& fields, const std::optional<ExercisePack>& pack);

}  // namespace quav::library
