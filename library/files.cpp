/*
 * Does the library's file work with direct POSIX calls, so that each failure can carry its errno
 * into a LibraryError. A source is opened and checked once, and later reads go through that same
 * descriptor. The marked functions build a new file under a hidden marker name and then give it
 * its final name, so a half-written file does not appear under the name a row would store. The
 * FileMarker they return unlinks the marker when it is destroyed, and the named file stays.
 */
#include "library/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "library/library.hpp"

namespace quav::library {
namespace fs = std::filesystem;

namespace {

LibraryError errno_error(int e) { return LibraryError::file(std::error_code(e, std::generic_category())); }

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A NUL would end the name early in the C calls, so the file opened would not be the one that
  // was checked.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> file_extension(const fs::path& path) {
  auto name = path.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // For "song." the dot is the last character, so the result is an empty extension and not
  // nullopt.
  return name.substr(dot + 1);
}

// The -1 left behind keeps the moved-from object from closing a descriptor it no longer owns.
SourceFile::SourceFile(SourceFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

LibResult<SourceFile> open_source_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno_error(errno));
  // From here the guard owns the descriptor, so each early return below closes it.
  SourceFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(LibraryErrorKind::NotAFile);
  if (!S_ISREG(st.st_mode))
    return fail(LibraryError::file(std::make_error_code(std::errc::invalid_argument), "not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return fail(LibraryErrorKind::TooLarge);
  // Reads of a regular file never block; the flag only kept the open from waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The descriptor leaves the guard first; the guard then holds -1 and closes nothing.
  return SourceFile(std::exchange(file.fd_, -1), static_cast<std::uint64_t>(st.st_size));
}

LibResult<std::string> read_source_file(const fs::path& path) {
  auto source = open_source_file(path);
  if (!source.ok()) return fail(std::move(source).error());
  std::string out;
  out.reserve(static_cast<std::size_t>(source->size()));
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(source->fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) break;
    // The file may have grown since fstat, so the cap is tested again on the bytes really read,
    // before they are appended. Exactly kMaxFileBytes still passes.
    if (out.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return fail(LibraryErrorKind::TooLarge);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

LibStatus make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(LibraryError::file(ec));
  return {};
}

namespace {

// Writes all of the bytes, going on after interrupted or short writes.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would keep this loop going for ever, so it ends as EIO.
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// O_EXCL makes the open fail with EEXIST when the name is taken, even by a symbolic link.
int create_new(const fs::path& dest) { return ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }

// Callers build the error before the call, so the close and unlink here cannot overwrite the errno
// it holds.
LibStatus abandon(int fd, const fs::path& dest, LibraryError error) {
  ::close(fd);
  ::unlink(dest.c_str());
  return fail(std::move(error));
}

}  // namespace

// Reads on from the descriptor's current offset: a source that was already read to its end gives
// an empty file.
LibStatus copy_into_new_file(SourceFile& source, const fs::path& dest) {
  int fd = create_new(dest);
  if (fd < 0) return fail(errno_error(errno));
  char buf[8192];
  std::uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(source.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(fd, dest, errno_error(errno));
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > kMaxFileBytes) return abandon(fd, dest, LibraryError::of(LibraryErrorKind::TooLarge));
    if (int e = write_all(fd, buf, static_cast<std::size_t>(n))) return abandon(fd, dest, errno_error(e));
  }
  // Some file systems report a failed write only at close, so the copy counts as done only after
  // this. The descriptor must not be closed again, which is why abandon is not used.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(dest.c_str());
    return fail(errno_error(e));
  }
  return {};
}

LibStatus write_new_file(const fs::path& dest, std::string_view bytes) {
  int fd = create_new(dest);
  if (fd < 0) return fail(errno_error(errno));
  if (int e = write_all(fd, bytes.data(), bytes.size())) {
    if (e == EIO)
      return abandon(fd, dest,
                     LibraryError::file(std::error_code(EIO, std::generic_category()), "failed to write whole buffer"));
    return abandon(fd, dest, errno_error(e));
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(dest.c_str());
    return fail(errno_error(e));
  }
  return {};
}

namespace {

constexpr std::string_view kMarkerKinds[] = {"importing", "deleting"};

}  // namespace

bool is_new_id_text(std::string_view t) {
  // 32 digits and 4 hyphens in groups of 8-4-4-4-12. The version digit is not looked at.
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string marker_name(std::string_view kind) { return "." + new_id() + "." + std::string(kind); }

bool is_marker_name(std::string_view name) {
  // The id fills positions 1 to 36, the second dot is at 37 and the kind starts at 38. The length
  // test comes first because the later ones index without checks.
  if (name.size() < 38 || name[0] != '.' || !is_new_id_text(name.substr(1, 36)) || name[37] != '.') return false;
  const auto kind = name.substr(38);
  for (auto k : kMarkerKinds)
    if (kind == k) return true;
  return false;
}

FileMarker::~FileMarker() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

int name_marked_file(FileMarker& marker, const fs::path& dest) {
  if (::link(marker.path().c_str(), dest.c_str()) == 0) return 0;
  const int e = errno;
  // These codes say that a link cannot be made here, so a rename is tried. Others, such as EEXIST,
  // go back to the caller.
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS) return e;
  // A file system without hard links: the copy moves to its name, never over another file.
  if (::renameat2(AT_FDCWD, marker.path().c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0) return errno;
  marker.release();
  return 0;
}

namespace {

// The file made under a fresh marker in the folder by `make`, then named.
template <class Make>
LibResult<StagedFile> stage_marked_file(const fs::path& folder, std::string name, Make make) {
  StagedFile staged{std::move(name), FileMarker(folder / marker_name("importing"))};
  // A maker that met EEXIST never owned the path, so an unlink by the guard could remove a file
  // that is not ours.
  if (auto made = make(staged.marker.path()); !made.ok()) {
    staged.marker.release();  // the maker removed what it had begun
    return fail(std::move(made).error());
  }
  // On failure `staged` is destroyed on return, and its marker unlinks the finished copy.
  if (int e = name_marked_file(staged.marker, folder / staged.name)) return fail(errno_error(e));
  return staged;
}

}  // namespace

LibResult<StagedFile> copy_marked_file(SourceFile& source, const fs::path& folder, std::string name) {
  return stage_marked_file(folder, std::move(name), [&](const fs::path& at) { return copy_into_new_file(source, at); });
}

LibResult<StagedFile> write_marked_file(std::string_view bytes, const fs::path& folder, std::string name) {
  return stage_marked_file(folder, std::move(name), [&](const fs::path& at) { return write_new_file(at, bytes); });
}

LibResult<FileMarker> mark_for_deletion(const fs::path& file) {
  struct stat st {};
  // lstat judges the name itself, so a symbolic link to a folder is not refused as a folder.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileMarker();
    return fail(errno_error(errno));
  }
  // Only a file is removed; a folder in its place stays, as a removal of it would fail.
  if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
  // The marker name does not grow with the original's, which may already be near the name limit.
  auto marker = file.parent_path() / marker_name("deleting");
  if (::link(file.c_str(), marker.c_str()) != 0) {
    const int e = errno;
    // ENOENT here means the file went away after the lstat, which counts as missing.
    if (e == ENOENT || e == EPERM || e == EOPNOTSUPP || e == EMLINK || e == ENOSYS) return FileMarker();
    return fail(errno_error(e));
  }
  return FileMarker(std::move(marker));
}

void remove_stored_file(const fs::path& file) { ::unlink(file.c_str()); }

}  // namespace quav::library
