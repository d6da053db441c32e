#pragma once
// Exercises: rows of `exercises` with two values computed from other tables, and the exercises'
// files in the Exercises folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/error.hpp"
#include "library/exercise_validation.hpp"

namespace quav::library {

class Statement;
struct Library;

Exercise read_exercise_row(Statement& row);
LibResult<std::vector<Exercise>> list_exercises(const Library& library);
LibResult<std::optional<Exercise>> read_exercise(const Library& library, std::string_view id);
// Writes the record unchanged (its computed values are ignored).
LibStatus insert_exercise(const Library& library, const Exercise& exercise);
LibStatus update_exercise(const Library& library, std::string_view id, const ExerciseFields& fields);
LibStatus set_exercise_target(const Library& library, std::string_view id, std::uint32_t bpm);
LibStatus set_exercise_current_bpm(const Library& library, std::string_view id, std::uint32_t bpm);
LibStatus set_exercise_favorite(const Library& library, std::string_view id, bool favorite);
LibStatus set_exercise_practice(const Library& library, std::string_view id, const ExercisePractice& practice);
LibStatus set_exercise_retuning(const Library& library, std::string_view id, const std::optional<Retuning>& retuning);
LibStatus mark_exercise_played(const Library& library, std::string_view id);
LibStatus move_exercise(const Library& library, std::string_view id, const std::optional<std::string>& folder_id);
// Deletes the row and its file together: the file goes only once the deletion has committed.
LibStatus delete_exercise(const Library& library, std::string_view id);

// An existing regular file directly inside the Exercises folder; every other outcome but a database
// failure is the File error of kind not-found.
LibResult<std::filesystem::path> exercise_file_path(const Library& library, std::string_view id);
// Copies a file into the Exercises folder as "<id>.<extension>" (never over an existing file); the
// new name. The source is opened without blocking and must be a regular file of at most 100 MiB.
LibResult<std::string> store_exercise_file(const Library& library, std::string_view id,
                                           const std::filesystem::path& source);
// Clean-up after a failed insert; silent.
void remove_exercise_file(const Library& library, const std::optional<std::string>& file_name);

}  // namespace quav::library
