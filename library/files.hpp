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

// The library's files in the Tabs and Exercises folders are marked while they are on their way in
// or out: a second hard link under a hidden name of the library's own, "." + UUID v7 +
// ".importing" or ".deleting". A copy is made under its marker and named after it, and the marker
// goes once the row is in; a stored file is marked before the deletion of its row and removed
// after the commit. A crash leaves the marker beside the file, which sweep_orphan_files judges at
// the next open. A file without a marker is never removed for want of a row: the library file
// that names it may have been lost or damaged.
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

// Gives a file made under `marker` its final name as a second link, never over an existing file.
// On a file system without hard links the file moves to the name instead and the marker is
// released. 0, or the errno (EEXIST when the name is taken).
int name_marked_file(FileMarker& marker, const std::filesystem::path& dest);

// A new file in one of the library's folders, and the marker it keeps until its row is in.
struct StagedFile {
  std::string name;
  FileMarker marker;
};
// Creates folder/name as a new file (never over an existing one) with the source's content or the
// bytes, by way of a marker. On failure nothing is left.
LibResult<StagedFile> copy_marked_file(SourceFile& source, const std::filesystem::path& folder, std::string name);
LibResult<StagedFile> write_marked_file(std::string_view bytes, const std::filesystem::path& folder, std::string name);

// Marks a stored file before the deletion of its row: a folder in its place is refused (it could
// not be removed), a missing file gives an empty marker, and so does a file system without hard
// links (the delete then goes on unmarked). Any other failure is the File error.
LibResult<FileMarker> mark_for_deletion(const std::filesystem::path& file);
// Removes a stored file after the commit; a failure only leaves an orphan for the next sweep.
void remove_stored_file(const std::filesystem::path& file);

}  // namespace quav::library
