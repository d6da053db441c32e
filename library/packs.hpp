#pragma once
// Adding a marketplace pack's exercises to the library, and which pack items it holds already.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/error.hpp"
#include "library/exercise_validation.hpp"
#include "library/files.hpp"

namespace quav::library {

struct Library;

struct PackInstallExercise {
  std::string file;  // the item: its file name in the pack
  ExerciseFields fields;
  std::string bytes;  // the whole Guitar Pro file
};

struct PackInstall {
  std::string pack_id;
  std::string title;
  std::vector<std::string> items;  // every exercise file of the pack, in pack order
  std::vector<PackInstallExercise> exercises;
  std::uint32_t version = 0;
};

struct PackItems {
  std::string pack_id;
  std::vector<std::string> items;
  bool operator==(const PackItems&) const = default;
};

LibResult<std::vector<PackItems>> list_library_pack_items(const Library& library);

struct PackInstalled {
  std::string folder_id;
  std::size_t added = 0;
};
LibResult<PackInstalled> install_pack_exercises(const Library& library, const PackInstall& pack);

// Writes the files, then the folder (when none is given) and the rows in one transaction. The
// files written are reported back with their markers, whatever the outcome, for the caller to
// remove on failure; the markers go with the list.
LibResult<std::string> install_pack_transaction(const Library& library, const std::string& title,
                                                const std::optional<std::string>& folder_id,
                                                std::vector<std::pair<const PackInstallExercise*, Exercise>>& records,
                                                std::vector<StagedFile>& written);

}  // namespace quav::library
