#pragma once
// Exercises: rows of `exercises` with two values computed from other tables, and the exercises'
// files in the Exercises folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/error.hpp"
#include "library/exercise_validation.hpp"
#include "library/folders.hpp"

namespace quav::library {

class Statement;
struct Library;

// Where a new exercise's file comes from: a library tab's file or a file on disk.
struct SourceTab {
  std::string id;
};
using ExerciseSource = std::variant<SourceTab, std::filesystem::path>;

Exercise read_exercise_row(Statement& row);
LibResult<std::vector<Exercise>> list_exercises(const Library& library);
// The exercises, then their folders (read only when the exercises were).
LibResult<WithFolders<Exercise>> list_exercises_with_folders(const Library& library);
LibResult<std::optional<Exercise>> read_exercise(const Library& library, std::string_view id);
// Writes the record unchanged (its computed values are ignored).
LibStatus insert_exercise(const Library& library, const Exercise& exercise);
// A new exercise from the fields and, for a tab exercise (which must have a source, and only it),
// a copy of the source's file; a library tab also gives its retuning. The copy goes again when the
// insert fails. The record as written.
LibResult<Exercise> create_exercise(const Library& library, const ExerciseFields& fields,
                                    const std::optional<ExerciseSource>& source);
// The user's own copy: a new id and file, " copy" after the name, not a favourite, never played,
// from no pack; everything else as the source has it. A missing exercise, or its file gone, is the
// File error of kind not-found.
LibResult<Exercise> duplicate_exercise(const Library& library, std::string_view id);
LibStatus update_exercise(const Library& library, std::string_view id, const ExerciseFields& fields);
LibStatus set_exercise_target(const Library& library, std::string_view id, std::uint32_t bpm);
LibStatus set_exercise_current_bpm(const Library& library, std::string_view id, std::uint32_t bpm);
LibStatus set_exercise_favorite(const Library& library, std::string_view id, bool favorite);
LibStatus set_exercise_practice(const Library& library, std::string_view id, const ExercisePractice& practice);
LibStatus set_exercise_retuning(const Library& library, std::string_view id, const std::optional<Retuning>& retuning);
LibStatus mark_exercise_played(const Library& library, std::string_view id);
LibStatus move_exercise(const Library& library, std::string_view id, const std::optional<std::string>& folder_id);
// Deletes the row, then its file: the file goes only once the deletion has committed, and one a
// crash or a failed removal left is swept at the next open. A folder in the file's place is the
// File error, and the row stays.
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
