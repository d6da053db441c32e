#pragma once
// File work of the Tabs and Exercises folders: plain stored names, non-blocking checked opens of
// paths the user names, exclusive creation, streamed copies with a size cap, and removals that
// happen only in step with a database commit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/error.hpp"

namespace quav::library {

// Exactly one path component that is a plain name: no folder part, root, ".", "..".
bool is_plain_file_name(std::string_view name);

// The extension after the last dot of the file name, case kept; none for ".x", "x" and "..".
std::optional<std::string> file_extension(const std::filesystem::path& path);

// An opened file the user named: a regular file, checked on the descriptor itself.
class SourceFile {
 public:
  SourceFile(SourceFile&& o) noexcept;
  SourceFile& operator=(SourceFile&&) = delete;
  ~SourceFile();
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  friend LibResult<SourceFile> open_source_file(const std::filesystem::path& path);
  SourceFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// Opens without blocking (a FIFO or a device never waits); a folder is NotAFile, anything else
// that is not a regular file the File error, a file over 100 MiB TooLarge.
LibResult<SourceFile> open_source_file(const std::filesystem::path& path);
// The whole content of such a file.
LibResult<std::string> read_source_file(const std::filesystem::path& path);

// Creates the folder with any missing parents.
LibStatus make_folder(const std::filesystem::path& folder);
// Creates `dest` as a new file (never over an existing one) and streams the source into it,
// stopping at 100 MiB. On failure the new file is removed.
LibStatus copy_into_new_file(SourceFile& source, const std::filesystem::path& dest);
// Creates `dest` as a new file and writes all the bytes. On failure the new file is removed.
LibStatus write_new_file(const std::filesystem::path& dest, std::string_view bytes);

// A file moved aside in its own folder until the database change that deletes its row commits:
// `finish` removes it for good, and without it the destructor moves it back.
class PendingRemoval {
 public:
  PendingRemoval() = default;
  PendingRemoval(PendingRemoval&& o) noexcept;
  PendingRemoval& operator=(PendingRemoval&&) = delete;
  ~PendingRemoval();
  // A missing file gives an empty removal; any other failure is the File error.
  static LibResult<PendingRemoval> move_aside(const std::filesystem::path& file);
  void finish();

 private:
  std::filesystem::path original_;
  std::filesystem::path aside_;
  bool active_ = false;
};

}  // namespace quav::library
