#pragma once
// File work of the Tabs and Exercises folders: plain stored names, non-blocking checked opens of
// paths the user names, exclusive creation, streamed copies with a size cap, and removals that
// happen only after a database commit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Stored files go only after the change that deletes their rows has committed, and new copies
// come in before their rows: a crash or a failed removal leaves at worst a file no row names,
// which sweep_orphan_files takes at the next open. A Tabs file on its way in or out is marked by a
// second hard link under a hidden name of the library's own, "." + UUID v7 + ".importing" or
// ".deleting", since the file's own name is the user's and tells nothing.
std::string marker_name(std::string_view kind);
// Text as new_id() writes it: 36 characters of lower-case hexadecimal digits and hyphens.
bool is_new_id_text(std::string_view text);
bool is_marker_name(std::string_view name);

// A marker link beside a stored file, unlinked when the guard goes. An empty guard marks nothing.
class FileMarker {
 public:
  FileMarker() = default;
  explicit FileMarker(std::filesystem::path marker) : path_(std::move(marker)) {}
  FileMarker(FileMarker&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  FileMarker& operator=(FileMarker&&) = delete;
  ~FileMarker();
  const std::filesystem::path& path() const { return path_; }
  // Forgets the marker, which is no longer there.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Marks a stored file before the deletion of its row: a folder in its place is refused (it could
// not be removed), a missing file gives an empty marker, and so does a file system without hard
// links (the delete then goes on unmarked). Any other failure is the File error.
LibResult<FileMarker> mark_for_deletion(const std::filesystem::path& file);
// Removes a stored file after the commit; a failure only leaves an orphan for the next sweep.
void remove_stored_file(const std::filesystem::path& file);

}  // namespace quav::library
