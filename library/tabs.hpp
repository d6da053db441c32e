#pragma once
// Tabs: one row per imported Guitar Pro file, the file in the Tabs folder, and per-track settings.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/error.hpp"
#include "library/exercises.hpp"
#include "library/folders.hpp"
#include "library/retuning.hpp"

namespace quav::library {

class Statement;
struct Library;

struct PracticeSettings {
  std::uint32_t speed_percent = 100;
  bool count_in = false;
  bool click = false;
  bool loop_on = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars;  // first, last
  std::vector<TrackVolume> track_volumes;
  std::uint32_t click_volume = 100;
  bool operator==(const PracticeSettings&) const = default;
};

struct Tab {
  std::string id;
  std::optional<std::string> folder_id;
  std::string title;
  std::string artist;
  std::string file_name;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_played_at;
  std::optional<std::uint32_t> shown_track;
  PracticeSettings practice;
  std::string notes;
  std::vector<TrackSound> track_sounds;
  std::optional<Retuning> retuning;
  bool operator==(const Tab&) const = default;
};

struct NewTab {
  std::string id;
  std::optional<std::string> folder_id;
  std::string title;
  std::string artist;
  std::string file_name;
  std::int64_t created_at = 0;
  std::uint32_t speed_percent = 100;
  bool count_in = false;
  bool click = false;
  bool loop_on = false;
};

Tab read_tab_row(Statement& row);
LibResult<std::unordered_map<std::string, std::vector<TrackVolume>>> read_tab_track_volumes(
    const Library& library, const std::optional<std::string>& id);
LibResult<std::unordered_map<std::string, std::vector<TrackSound>>> read_tab_track_sounds(
    const Library& library, const std::optional<std::string>& id);

LibResult<std::vector<Tab>> list_tabs(const Library& library);
// The tabs, then their folders (read only when the tabs were).
LibResult<WithFolders<Tab>> list_tabs_with_folders(const Library& library);
LibResult<std::optional<Tab>> read_tab(const Library& library, std::string_view id);
// The tab's file, always directly inside the Tabs folder; a missing tab or an unusable stored name
// is the File error of kind not-found.
LibResult<std::filesystem::path> tab_file_path(const Library& library, std::string_view id);
// The name itself when no taken name equals it in full Unicode lower case, else "stem (N).ext"
// with the first free N from 2.
std::string unique_file_name(std::string_view name, const std::vector<std::string>& taken);
// Copies a file the user named into the Tabs folder under its own name made unique among the
// folder's entries and the rows' names (nothing is ever overwritten). The copy is made under a
// marker name first, so one cut short is never left under a name of the user's.
LibResult<std::string> store_tab_file(const Library& library, const std::filesystem::path& source);

LibStatus insert_tab(const Library& library, const NewTab& tab);
// A new tab of a file the user named: the trimmed title (not blank) and artist, a copy of the file
// made as store_tab_file makes it, and the row, in a folder of the tabs collection or none. The copy
// keeps its marker until the row is in, and goes again when the insert fails. The row as written,
// not read back.
LibResult<Tab> import_tab(const Library& library, const std::filesystem::path& source, std::string_view title,
                          std::string_view artist, const std::optional<std::string>& folder_id);
LibStatus edit_tab(const Library& library, std::string_view id, std::string_view title, std::string_view artist);
LibStatus move_tab(const Library& library, std::string_view id, const std::optional<std::string>& folder_id);
LibStatus set_tab_favorite(const Library& library, std::string_view id, bool favorite);
LibStatus mark_tab_played(const Library& library, std::string_view id, std::int64_t at);
LibStatus set_tab_shown_track(const Library& library, std::string_view id, std::uint32_t track);
LibStatus set_tab_notes(const Library& library, std::string_view id, std::string_view notes);
LibStatus set_tab_practice(const Library& library, std::string_view id, const PracticeSettings& practice);
LibStatus set_tab_track_sound(const Library& library, std::string_view id, const TrackSound& sound);
LibStatus set_tab_retuning(const Library& library, std::string_view id, const std::optional<Retuning>& retuning);
// Deletes the row, then its file: the file goes only once the deletion has committed, marked
// meanwhile so that the sweep at the next open finishes what a crash or a failed removal left.
// A folder in the file's place is the File error, and the row stays.
LibStatus delete_tab(const Library& library, std::string_view id);

}  // namespace quav::library
