#pragma once
// The files handed to the library by the command line or a second start.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/guarded.hpp"

namespace quav::app {

class App;

// The most paths, and path bytes, that wait for the page at once. Hand-overs that keep coming while
// nothing takes them (no page loaded, say) push the oldest out instead of growing without end.
inline constexpr std::size_t kOpenedFilesMaxPaths = 10000;
inline constexpr std::size_t kOpenedFilesMaxBytes = 16u << 20;

struct OpenedFiles {
  Guarded<std::vector<std::filesystem::path>> paths;
};

// The arguments after the program path that name tab files, joined to the base folder.
std::vector<std::filesystem::path> paths_from_arguments(const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& base);
// Queues the paths for the front end, brings "main" forward and emits "files-opened". Past the
// caps above the oldest paths not yet taken are dropped, with a log line.
void open_files(App& app, std::vector<std::filesystem::path> paths);

}  // namespace quav::app
