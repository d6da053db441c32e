#pragma once
// Paths written inside a sound pack, and reading the files they name without ever leaving the
// pack folder. Any thread; nothing here keeps state or takes a lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quav::packs {

// "Outside the pack: {}" with the path as the pack wrote it.
std::string outside_the_pack(std::string_view written);

// Joins `text` ("/" and "\" both separate) onto `base` (relative to the pack folder) and
// normalises it. Refuses a root, a drive ("C:...") or network ("\\server") prefix, and a ".."
// with nothing left to climb, whatever the host system makes of such names.
Result<std::filesystem::path> resolve_in_pack(const std::filesystem::path& base, std::string_view text);

// The folder part of a resolved path, empty at the pack's top.
std::filesystem::path folder_of(const std::filesystem::path& relative);

// A path's last name as text (broken UTF-8 becomes U+FFFD); "" when it has none.
std::string last_name_text(const std::filesystem::path& path);
// The last name, or the whole path when it ends in no name (".." for example).
std::string shown_name(std::string_view written);

struct FileError {
  enum class Kind { NotFound, Outside, Other };
  Kind kind = Kind::Other;
  std::string text;
};

struct FileStat {
  bool folder = false;
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;  // 100-ns intervals since 1601-01-01
};

// "larger than {} MB" with 256.
std::string larger_than_text();

// One open pack file, read a piece at a time: its size is the one checked when it was opened.
class PackFile {
 public:
  PackFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PackFile();
  PackFile(PackFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;
  PackFile& operator=(PackFile&&) = delete;

  std::uint64_t size() const { return size_; }
  // Up to n bytes from `offset`: fewer at the end of the file, or an error of the system's text.
  Result<std::size_t, FileError> read_at(std::uint64_t offset, void* out, std::size_t n) const;

 private:
  friend class PackRoot;
  int fd_;
  std::uint64_t size_;
};

// Files of one pack folder. A file whose real path (links followed) lies outside the folder is
// refused with "Outside the pack: " and the path as written, as a climbing path is.
class PackRoot {
 public:
  explicit PackRoot(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // The file opened for reading. Its size is taken from its metadata first: above 256 MB, a
  // folder or anything but a regular file (a pipe would block) is refused before a byte is read.
  Result<PackFile, FileError> open(const std::filesystem::path& relative, std::string_view written) const;
  // The whole file, refused as `open` refuses it.
  Result<std::string, FileError> read(const std::filesystem::path& relative, std::string_view written) const;
  // As `read`, as text: broken UTF-8 becomes U+FFFD.
  Result<std::string, FileError> read_text(const std::filesystem::path& relative, std::string_view written) const;
  // The file's metadata, links followed.
  Result<FileStat, FileError> stat(const std::filesystem::path& relative, std::string_view written) const;

 private:
  Result<std::filesystem::path, FileError> locate(const std::filesystem::path& relative,
                                                  std::string_view written) const;

  std::filesystem::path folder_;
  std::filesystem::path real_;  // empty when the folder itself cannot be resolved
};

}  // namespace quav::packs
