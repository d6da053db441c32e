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

// Judges, in the Tabs and Exercises folders, the files the library marked on their way in or out
// ("." + UUID + ".importing" or ".deleting", a second link to the file): a marker goes, and with it
// the file's other names when no row names any of them (an import whose row never came, a delete
// that committed). A file without a marker stays, whether or not a row names it: a library file
// emptied, lost or damaged names none. Folders and links are never touched. Meant for open time,
// before any command can run and with the instance's lock held: an import running beside it would
// lose its copy before the row is in.
OrphanSweep sweep_orphan_files(const Library& library);

}  // namespace quav::library
