#pragma once
// What the imports ask of the user's own files and folders: the kind of each path, and the files
// with the wanted extensions anywhere under a folder. Nothing here writes or follows links inside
// a tree.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quav::app {

// "file", "folder" or "other" for each path, links followed; an unreadable path is "other".
std::vector<std::string> classify_paths(const std::vector<std::filesystem::path>& paths);

struct FolderFile {
  std::string path;
  std::vector<std::string> parts;  // below the listed folder; the last one is the file name
};

struct FolderFiles {
  bool too_many = false;
  std::vector<FolderFile> files;
};

// Walks the folder depth first in the file system's own order, skipping every entry whose name
// begins with "." (and what lies below it) and never entering a link. More than `limit` matches
// answer too_many at once. Only an unreadable starting folder fails the listing.
Result<FolderFiles> list_folder_files(const std::filesystem::path& folder, const std::vector<std::string>& extensions,
                                      std::size_t limit);

nlohmann::ordered_json folder_files_json(const FolderFiles& files);

}  // namespace quav::app
