/*
 * Appends log lines to one file and sets that file aside under a dated name when it grows too
 * large. Logger keeps the process-wide state behind one mutex; RotatingLogFile below it owns the
 * descriptor and the byte count and relies on that mutex for order. A record passes the level
 * filter, is formatted outside the lock with a snapshot of the user's folder, and is written under
 * the lock. Callers that log learn nothing of a failure: a line that cannot be written is dropped.
 */
#include "shell/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"

namespace quav::shell {

namespace fs = std::filesystem;

namespace {

// A write may take only part of the bytes, so the rest is offered again until none is left. On
// false, a first part may already be in the file.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal that comes before any byte went out is no failure: the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// ---- RotatingLogFile ----

RotatingLogFile::RotatingLogFile(fs::path folder, std::string product, Clock clock)
    : folder_(std::move(folder)), product_(std::move(product)), clock_(std::move(clock)) {}

RotatingLogFile::~RotatingLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<RotatingLogFile> RotatingLogFile::open(fs::path folder, std::string product, Clock clock) {
  if (folder.empty() || product.empty()) return nullptr;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return nullptr;
  std::unique_ptr<RotatingLogFile> file(new RotatingLogFile(std::move(folder), std::move(product), std::move(clock)));
  if (!file->open_current()) return nullptr;
  // An earlier run may have left a full file. rotate() prunes to two before it adds one, so three
  // remain; the prune below covers a run that starts without rotating.
  if (file->size_ >= kMaxBytes) file->rotate();
  file->prune(kKeptRotated);
  return file;
}

fs::path RotatingLogFile::current_path() const { return folder_ / (product_ + ".log"); }

bool RotatingLogFile::open_current() {
  if (fd_ >= 0) ::close(fd_);
  // O_APPEND puts each write at the file's present end, even when another process has written
  // since. O_CLOEXEC keeps programs started later from inheriting the descriptor.
  fd_ = ::open(current_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  struct stat st {};
  // Counting starts at what the file already holds. When fstat fails it starts at 0, which only
  // delays the next rotation.
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

void RotatingLogFile::write_line(std::string_view line) {
  std::uint64_t bytes = line.size() + 1;
  // At 999,990 bytes a line of 9 still fits (1,000,000 with its line feed), while one of 10
  // rotates first. An empty file is not rotated, so a line longer than the limit is still written,
  // alone.
  if (size_ > 0 && size_ + bytes > kMaxBytes) rotate();
  if (fd_ < 0) return;
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  // One write per line keeps lines from different processes or a crash from interleaving.
  if (write_all(fd_, buf)) size_ += bytes;
}

// Deletes the oldest rotated files until at most `keep` remain.
void RotatingLogFile::prune(std::size_t keep) {
  const std::string prefix = product_ + "_";
  const std::string suffix = ".log";
  std::vector<std::string> rotated;
  std::error_code ec;
  // The error codes keep a failing folder from throwing into a caller that only wanted to log; the
  // listing then ends with what it has found.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = it->path().filename().string();
    // The length test comes first so that prefix and suffix cannot share characters. For the
    // product "app" the current "app.log" does not match, as it lacks the underscore.
    if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      rotated.push_back(std::move(name));
  }
  // Same prefix and suffix, so ordering the names orders their time texts: oldest first.
  std::sort(rotated.begin(), rotated.end());
  // The subtraction below is unsigned and would wrap to a huge count if fewer than `keep` files
  // were there.
  if (rotated.size() <= keep) return;
  for (std::size_t i = 0; i < rotated.size() - keep; ++i) fs::remove(folder_ / rotated[i], ec);
}

void RotatingLogFile::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Frees a place for the file about to be renamed: two old ones and the new one make
  // kKeptRotated.
  prune(kKeptRotated - 1);
  fs::path target = folder_ / (product_ + "_" + rotation_time_text(clock_()) + ".log");
  std::error_code ec;
  // Two rotations within one second produce the same name. The earlier file moves to ".log.bak"
  // instead of being overwritten by the rename below.
  if (fs::exists(target, ec)) {
    fs::path bak = target;
    bak += ".bak";
    fs::rename(target, bak, ec);
  }
  fs::rename(current_path(), target, ec);
  // When the rename fails the old file is reopened and keeps growing: losing lines is worse.
  open_current();
}

// ---- Logger ----

namespace {

struct LoggerState {
  std::mutex mutex;
  std::unique_ptr<RotatingLogFile> file;
  std::optional<fs::path> folder;
  // Replaced whole by init, never changed in place, so a line can be formatted outside the lock.
  std::shared_ptr<const std::optional<std::string>> user_folder = std::make_shared<std::optional<std::string>>();
};

LoggerState& state() {
  // Never destroyed, so threads that log during process exit find it alive.
  static LoggerState* s = new LoggerState;
  return *s;
}

}  // namespace

std::optional<std::string> Logger::home_for_redaction() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  // "/home/user//" becomes "/home/user", so the folder is found in a message with or without a
  // slash behind it.
  std::string h(home);
  while (!h.empty() && h.back() == '/') h.pop_back();
  // "/" (empty once stripped) or a relative value would turn every path, or none, into "~".
  if (h.empty() || h.front() != '/' || !is_valid_utf8(h)) return std::nullopt;
  return h;
}

void Logger::init(fs::path log_folder, std::string product, std::optional<std::string> user_folder) {
  // Opened before the lock is taken, so threads that log do not wait for the disk. A null file
  // leaves `folder` empty too, and write() then returns early.
  auto file = RotatingLogFile::open(log_folder, std::move(product));
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.folder = file ? std::optional<fs::path>(log_folder) : std::nullopt;
  s.file = std::move(file);
  // Only the pointer is exchanged: a write() that took the old one keeps its text alive until its
  // line is formatted.
  s.user_folder = std::make_shared<const std::optional<std::string>>(std::move(user_folder));
}

void Logger::reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.file.reset();
  s.folder.reset();
  s.user_folder = std::make_shared<const std::optional<std::string>>();
}

std::optional<fs::path> Logger::log_folder() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.folder;
}

std::optional<std::string> Logger::user_folder() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return *s.user_folder;
}

void Logger::write(LogLevel level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  auto& s = state();
  std::shared_ptr<const std::optional<std::string>> user;
  {
    std::lock_guard lock(s.mutex);
    if (!s.file) return;
    // This copy must live as long as `folder` below, which is only a view into the string it owns.
    user = s.user_folder;
  }
  std::optional<std::string_view> folder;
  if (*user) folder = **user;
  std::string line = format_log_line(std::chrono::system_clock::now(), level, target, message, folder);
  std::lock_guard lock(s.mutex);
  // Looked up again because reset() may have run during the formatting. After an init() in that
  // time, the line goes to the new file.
  if (s.file) s.file->write_line(line);
}

}  // namespace quav::shell
