/*
 * Turns the paths a pack writes into relative paths that climb nowhere, and reads the files they
 * name. The check has two stages: resolve_in_pack works on the text alone, then PackRoot::locate
 * follows links on disk and compares the real path with the pack's real folder. stat and open both
 * go through locate, read builds on open, and read_text on read. Each takes the resolved path
 * together with the text as written, which is used only for messages.
 */
#include "packs/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"
#include "packs/constants.hpp"

namespace quav::packs {

namespace fs = std::filesystem;

namespace {

// Both signs separate on every host, so a pack written with backslashes resolves the same
// everywhere.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The names between separators, empty ones dropped.
void split_into(std::string_view text, std::vector<std::string_view>& out) {
  std::size_t start = 0;
  // Runs one step past the end so that the last name is flushed without a closing separator.
  // "a//b/" gives "a" and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_separator(text[i])) continue;
    if (i > start) out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
}

std::string os_text(int code) { return std::system_category().message(code); }

FileError os_error(int code) {
  // ENOTDIR means that a file stands where the path needs a folder, so the named file cannot exist
  // either.
  const bool missing = code == ENOENT || code == ENOTDIR;
  return FileError{missing ? FileError::Kind::NotFound : FileError::Kind::Other, os_text(code)};
}

// 100-ns steps between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeEpoch = 116'444'736'000'000'000;

std::uint64_t file_time(const struct stat& st) {
  // Counts in 100-ns steps: a time of 1 s and 500 ns after 1970 gives 10,000,005, to which the
  // epoch offset is added.
  const std::int64_t t = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
  return static_cast<std::uint64_t>(t + kFileTimeEpoch);
}

// Compares whole names, not characters: "/packs/ab" is not inside "/packs/a", though its text
// starts that way. The root counts as inside itself.
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

}  // namespace

std::string outside_the_pack(std::string_view written) { return "Outside the pack: " + std::string(written); }

std::string larger_than_text() { return "larger than " + std::to_string(kMaxPackFileMegabytes) + " MB"; }

Result<fs::path> resolve_in_pack(const fs::path& base, std::string_view text) {
  // An absolute text, or one with a drive or network prefix, would replace the base when joined:
  // either way it names something outside the pack.
  const bool rooted = !text.empty() && is_separator(text[0]);
  // Also catches "C:a.wav", which has no separator after the colon.
  const bool drive = text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':';
  if (rooted || drive) return err(outside_the_pack(text));
  std::vector<std::string_view> names;
  // The names are views, so this string has to live as long as they do.
  const std::string base_text = base.generic_string();
  split_into(base_text, names);
  split_into(text, names);
  std::vector<std::string_view> kept;
  for (std::string_view n : names) {
    if (n == ".") continue;
    if (n == "..") {
      // Climbing is judged name by name. From base "sfz", "../a.wav" gives "a.wav", while
      // "../../a.wav" is refused, even if later names would lead back in.
      if (kept.empty()) return err(outside_the_pack(text));
      kept.pop_back();
      continue;
    }
    kept.push_back(n);
  }
  fs::path out;
  for (std::string_view n : kept) out /= fs::path(std::string(n));
  return out;
}

fs::path folder_of(const fs::path& relative) { return relative.parent_path(); }

std::string last_name_text(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "";
  return to_valid_utf8(name.native());
}

std::string shown_name(std::string_view written) {
  std::size_t end = written.size();
  std::size_t start = end;
  while (start > 0 && !is_separator(written[start - 1])) --start;
  const std::string_view last = written.substr(start, end - start);
  // "drums/kick.wav" shows as "kick.wav", but "drums/" and "drums/.." have no usable last name and
  // are shown whole.
  if (last.empty() || last == "." || last == "..") return to_valid_utf8(written);
  return to_valid_utf8(last);
}

// Cannot fail: a folder that does not resolve leaves real_ empty, and the first access reports it.
PackRoot::PackRoot(fs::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  real_ = fs::canonical(folder_, ec);
  if (ec) real_.clear();
}

Result<fs::path, FileError> PackRoot::locate(const fs::path& relative, std::string_view written) const {
  // The constructor kept no error code, so the folder is resolved again to get one. Should that
  // succeed by now, the answer is still NotFound, as real_ stays empty.
  if (real_.empty()) {
    std::error_code ec;
    (void)fs::canonical(folder_, ec);
    return Err{os_error(ec ? ec.value() : ENOENT)};
  }
  // The resolved path climbs nowhere, so with no link on the way the real path is the pack's
  // real folder joined with it: one lstat a component instead of resolving the whole path.
  fs::path real = real_;
  for (const fs::path& name : relative) {
    real /= name;
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) return Err{os_error(errno)};
    if (!S_ISLNK(st.st_mode)) continue;
    std::error_code ec;
    // Starts over from the whole path, because later names may be links as well and a link may
    // point anywhere. Only this branch needs the inside check.
    real = fs::canonical(folder_ / relative, ec);
    if (ec) return Err{os_error(ec.value())};
    if (!inside(real_, real)) return Err{FileError{FileError::Kind::Outside, outside_the_pack(written)}};
    return real;
  }
  return real;
}

Result<FileStat, FileError> PackRoot::stat(const fs::path& relative, std::string_view written) const {
  auto real = locate(relative, written);
  if (!real) return Err{std::move(real).error()};
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0) return Err{os_error(errno)};
  return FileStat{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size), file_time(st)};
}

PackFile::~PackFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t, FileError> PackFile::read_at(std::uint64_t offset, void* out, std::size_t n) const {
  std::size_t got = 0;
  auto* to = static_cast<char*>(out);
  while (got < n) {
    // pread takes its own offset and leaves the file position alone. It may return fewer bytes
    // than asked for, hence the loop; zero means the end of the file.
    const ssize_t r = ::pread(fd_, to + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Err{os_error(errno)};
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Result<PackFile, FileError> PackRoot::open(const fs::path& relative, std::string_view written) const {
  auto real = locate(relative, written);
  if (!real) return Err{std::move(real).error()};
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; its type is refused just
  // below. Wrapping the descriptor at once lets each early return close it.
  PackFile file(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), 0);
  if (file.fd_ < 0) return Err{os_error(errno)};
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that will be
  // read.
  if (::fstat(file.fd_, &st) != 0) return Err{os_error(errno)};
  if (S_ISDIR(st.st_mode)) return Err{os_error(EISDIR)};
  if (!S_ISREG(st.st_mode)) return Err{FileError{FileError::Kind::Other, "not a regular file"}};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPackFileBytes)
    return Err{FileError{FileError::Kind::Other, larger_than_text()}};
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

Result<std::string, FileError> PackRoot::read(const fs::path& relative, std::string_view written) const {
  auto file = open(relative, written);
  if (!file) return Err{std::move(file).error()};
  const int fd = file->fd_;
  std::string bytes(static_cast<std::size_t>(file->size()), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{os_error(errno)};
    if (n == 0) break;  // it shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // A file that grew since its size was read is read on, up to the limit.
  char more[4096];
  // At least one more read is needed even when the size was right, since only a read of zero bytes
  // shows the end. A total of exactly the limit is still accepted.
  for (;;) {
    const ssize_t n = ::read(fd, more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{os_error(errno)};
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxPackFileBytes)
      return Err{FileError{FileError::Kind::Other, larger_than_text()}};
    bytes.append(more, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<std::string, FileError> PackRoot::read_text(const fs::path& relative, std::string_view written) const {
  auto bytes = read(relative, written);
  if (!bytes) return bytes;
  if (is_valid_utf8(*bytes)) return bytes;
  return to_valid_utf8(*bytes);
}

}  // namespace quav::packs
