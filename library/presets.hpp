/*
 * Declares the preset types and the calls that store, list and change them. PresetSettings is what
 * a caller hands in; Preset is the stored row, with the same settings plus identity, folder,
 * favourite flag and timestamps. Changes to an existing preset return only a status, so a caller
 * that needs the new state must list again.
 */
#pragma once
// Metronome presets: named snapshots of the metronome's settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/error.hpp"
#include "library/folders.hpp"

namespace quav::library {

class Statement;
struct Library;

struct Ramp {
  std::uint32_t start = 0;
  std::uint32_t target = 0;
  std::uint32_t increase = 0;
  std::uint32_t every = 0;
  bool operator==(const Ramp&) const = default;
};

// Stored unchecked: the metronome screen keeps its own limits.
struct PresetSettings {
  std::uint32_t bpm = 0;
  std::uint32_t beats = 0;
  // One flag per beat, first beat at index 0; only the first 32 are stored.
  std::vector<bool> accents;
  std::string subdivision;
  std::string sound;
  bool ramp_on = false;
  Ramp ramp;
  bool count_in = false;
};

struct Preset {
  std::string id;
  // Empty when the preset lies in no folder.
  std::optional<std::string> folder_id;
  std::string name;
  std::uint32_t bpm = 0;
  std::uint32_t beats = 0;
  std::vector<bool> accents;
  std::string subdivision;
  std::string sound;
  bool ramp_on = false;
  Ramp ramp;
  bool count_in = false;
  bool favorite = false;
  std::int64_t created_at = 0;
  // Set at creation too, so a preset from insert_preset already has a value.
  std::optional<std::int64_t> last_played_at;
  bool operator==(const Preset&) const = default;
};

std::uint32_t accents_to_bits(const std::vector<bool>& accents);
std::vector<bool> accents_from_bits(std::uint32_t mask, std::uint32_t beats);
Preset read_preset_row(Statement& row);

LibResult<std::vector<Preset>> list_presets(const Library& library);
// The presets, then their folders (read only when the presets were).
LibResult<WithFolders<Preset>> list_presets_with_folders(const Library& library);
// The name is trimmed, and a blank one fails with BlankName.
LibResult<Preset> insert_preset(const Library& library, std::string_view name, const PresetSettings& settings);
LibStatus update_preset_settings(const Library& library, std::string_view id, const PresetSettings& settings);
// A blank name is ignored without an error.
LibStatus rename_preset(const Library& library, std::string_view id, std::string_view name);
LibStatus set_preset_favorite(const Library& library, std::string_view id, bool favorite);
LibStatus move_preset(const Library& library, std::string_view id, const std::optional<std::string>& folder_id);
LibStatus mark_preset_played(const Library& library, std::string_view id);
LibStatus delete_preset(const Library& library, std::string_view id);

}  // namespace quav::library
