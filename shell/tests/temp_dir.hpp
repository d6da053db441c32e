/*
 * Gives the shell tests a temporary folder type and whole-file reading and writing in binary mode,
 * so byte counts and line endings stay exact.
 */
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include "base/test_support/temp_dir.hpp"

namespace quav::shell::testing {

using quav::test_support::TempDir;

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quav::shell::testing
