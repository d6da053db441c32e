#pragma once
// Readers of the library commands' record arguments. Each reads one argument of the command by its
// key and answers the value, or the whole argument error text ("invalid args `{key}` for command
// `{name}`: {message}"). They check shapes and number widths only; the store checks ranges.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/args.hpp"
#include "base/result.hpp"
#include "library/exercise_store.hpp"
#include "library/exercise_validation.hpp"
#include "library/folders.hpp"
#include "library/practice_logs.hpp"
#include "library/presets.hpp"
#include "library/progress.hpp"
#include "library/progressions.hpp"
#include "library/retuning.hpp"
#include "library/routines.hpp"
#include "library/tabs.hpp"
#include "library/user_tunings.hpp"

namespace quav::app {

using library::ExerciseSource;
using library::SourceTab;

Result<library::TuningFields> read_tuning_fields(const Args& args, std::string_view key);
Result<std::vector<library::Block>> read_block(const Args& args, std::string_view key);
Result<std::vector<library::RoutineStepFields>> read_routine_step_fields(const Args& args, std::string_view key);
Result<library::Played> read_played(const Args& args, std::string_view key);
Result<library::Rating> read_rating(const Args& args, std::string_view key);
Result<library::Collection> read_collection(const Args& args, std::string_view key);
Result<library::PresetSettings> read_preset_settings(const Args& args, std::string_view key);
Result<library::PracticeSettings> read_practice_settings(const Args& args, std::string_view key);
Result<library::TrackSound> read_track_sound(const Args& args, std::string_view key);
// Absent or null: no retuning.
Result<std::optional<library::Retuning>> read_retuning(const Args& args, std::string_view key);
Result<library::ExerciseFields> read_exercise_fields(const Args& args, std::string_view key);
Result<library::ExercisePractice> read_exercise_practice(const Args& args, std::string_view key);
// Absent or null: no source.
Result<std::optional<ExerciseSource>> read_exercise_source(const Args& args, std::string_view key);
// A path the user named. A NUL character would cut the path short at the system call and open
// another file, so such a text is refused.
Result<std::filesystem::path> read_user_path(const Args& args, std::string_view key);
Result<std::vector<std::filesystem::path>> read_user_paths(const Args& args, std::string_view key);
// An optional list of texts (absent or null: none).
Result<std::optional<std::vector<std::string>>> read_optional_text_list(const Args& args, std::string_view key);

// The readers of single values, for tests and for the readers above: the message alone on failure.
namespace record_readers {
Result<library::TrackSound> track_sound(const nlohmann::json& v);
Result<library::ExerciseContent> exercise_content(const nlohmann::json& v);
Result<std::optional<library::Retuning>> retuning(const nlohmann::json& v);
}  // namespace record_readers

}  // namespace quav::app
