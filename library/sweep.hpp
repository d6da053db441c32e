#pragma once
// The clean-up of the file folders at open: what interrupted imports and deletes left behind.
#include <filesystem>
#include <string>
#include <vector>

#include "library/library.hpp"

namespace quav::library {

struct OrphanSweep {
  std::vector<std::filesystem::path> removed;
  // What could not be looked at or removed, as text for the log; the library opens all the same.
  std::vector<std::string> problems;
};

// Removes, in the Tabs and Exercises folders, the files the library made that no row names:
// - in Exercises, "<UUID>" and "<UUID>.<extension>" files, the names the library gives copies;
// - in Tabs, whose files keep the user's names, a marker ("." + UUID + ".importing" or ".deleting")
//   and, when none of them has a row, the other names of the same file.
// Nothing else in either folder is touched, folders and links least of all. Meant for open time,
// before any command can run: an import running beside it would lose its copy before the row is in.
OrphanSweep sweep_orphan_files(const Library& library);

}  // namespace quav::library
