#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quav {

// Writes a temporary file in the same folder, syncs it, renames it over the path and syncs the
// folder: a reader sees the old bytes or the new ones, never a mix. The folder must exist.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The whole file, refused when it is larger than max_bytes or is not a regular file.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// As read_file, but a file that does not exist is no error: it answers nullopt.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace quav
