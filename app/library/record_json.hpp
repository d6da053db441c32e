#pragma once
// The library records as the front end receives them: camelCase keys in a fixed order, every key
// written, an absent value as null.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/error.hpp"
#include "library/exercise_validation.hpp"
#include "library/folders.hpp"
#include "library/practice_logs.hpp"
#include "library/presets.hpp"
#include "library/progress.hpp"
#include "library/progressions.hpp"
#include "library/routines.hpp"
#include "library/tabs.hpp"
#include "library/user_tunings.hpp"

namespace quav::app {

using ojson = nlohmann::ordered_json;

ojson folder_json(const library::Folder& f);
ojson folders_json(const std::vector<library::Folder>& folders);
ojson preset_json(const library::Preset& p);
ojson tab_json(const library::Tab& t);
ojson exercise_json(const library::Exercise& e);
ojson routine_json(const library::Routine& r);
ojson progression_json(const library::Progression& p);
ojson tuning_json(const library::CustomTuning& t);
// The short form: without the exercise id.
ojson progress_entry_json(const library::ProgressEntry& e);
// The long form of the list of all entries: the exercise id first.
ojson progress_entry_with_exercise_json(const library::ProgressEntry& e);
ojson practice_log_json(const library::PracticeLog& l);
ojson track_sounds_json(const std::vector<library::TrackSound>& sounds);
ojson track_volumes_json(const std::vector<library::TrackVolume>& volumes);
ojson retuning_field(const std::optional<library::Retuning>& r);

// The rejection of the commands that read a tab's or an exercise's file.
struct ReadError {
  bool missing = false;
  std::string message;
};
ReadError to_read_error(const library::LibraryError& e);
ojson read_error_json(const ReadError& e);

template <class T, class F>
ojson list_json(const std::vector<T>& items, F&& write) {
  ojson list = ojson::array();
  for (const auto& item : items) list.push_back(write(item));
  return list;
}

}  // namespace quav::app
