#pragma once
// The files handed to the library by the command line or a second start.
#include <filesystem>
#include <string>
#include <vector>

#include "base/guarded.hpp"

namespace quav::app {

class App;

struct OpenedFiles {
  Guarded<std::vector<std::filesystem::path>> paths;
};

// The arguments after the program path that name tab files, joined to the base folder.
std::vector<std::filesystem::path> paths_from_arguments(const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& base);
// Queues the paths for the front end, brings "main" forward and emits "files-opened".
void open_files(App& app, std::vector<std::filesystem::path> paths);

}  // namespace quav::app
