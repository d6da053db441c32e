/*
 * Keeps each error report as its own file in one folder, with the save time carried by the file
 * name. Saving goes through a temporary name and a rename, and listing picks up only finished
 * files. Pruning works on that sorted listing, so age and count are judged from names alone, then
 * makes a second pass for leftover temporary files. No state is held between calls.
 */
#include "reports/waiting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/utf8.hpp"

namespace quav::reports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTmp = ".tmp";
constexpr std::uint64_t kStaleTmpMs = 60'000;

std::string system_text(int e) { return std::strerror(e); }

Status write_synced(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err(system_text(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop carries on from done; a call interrupted by
  // a signal is simply repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close can overwrite errno.
      int e = errno;
      ::close(fd);
      return err(system_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return err(system_text(e));
  }
  if (::close(fd) != 0) return err(system_text(errno));
  return {};
}

// The saved time the name begins with: digits before the first "-", one leading "+" allowed.
std::optional<std::uint64_t> saved_time(const std::string& name) {
  std::string_view head(name);
  // Without a "-", find gives npos and the whole name is kept, so "123.json" fails the digit check
  // below.
  head = head.substr(0, head.find('-'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), v);
  // Refuses trailing characters as well as a number too large for 64 bits.
  if (ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return v;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::string waiting_file_name(std::uint64_t saved_ms, std::string_view uuid) {
  std::string digits = std::to_string(saved_ms);
  // Padding makes name order match time order: 1234 becomes "0000000001234". Sorting and pruning
  // rely on this.
  if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
  return digits + "-" + std::string(uuid) + ".json";
}

Status save_waiting_report(const fs::path& folder, std::uint64_t saved_ms, const ErrorReport& report) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  const fs::path final_path = folder / waiting_file_name(saved_ms, report.uuid);
  fs::path tmp = final_path;
  tmp += kTmp;
  if (auto st = write_synced(tmp, error_report_text(report)); !st) {
    remove_quietly(tmp);
    return st;
  }
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    int e = errno;
    remove_quietly(tmp);
    return err(system_text(e));
  }
  // Syncing the folder makes the rename itself durable. A failure here is ignored, since the
  // report is already in place.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::vector<fs::path> list_waiting_error_reports(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // Only the last extension counts, so "a.json.tmp" is skipped, as is a file named just ".json".
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void prune_waiting_error_reports(const fs::path& folder, std::uint64_t now_ms) {
  std::vector<fs::path> kept;
  for (const auto& path : list_waiting_error_reports(folder)) {
    const std::string name = path.filename().string();
    auto saved = is_valid_utf8(name) ? saved_time(name) : std::nullopt;
    // The first comparison keeps the unsigned subtraction from wrapping; a report dated after
    // now_ms is kept.
    if (!saved || (now_ms > *saved && now_ms - *saved > kMaxWaitingAgeMs)) {
      remove_quietly(path);
      continue;
    }
    kept.push_back(path);
  }
  // The list runs oldest first, so with 23 kept, entries 0 to 2 go.
  if (kept.size() > kMaxWaitingReports)
    for (std::size_t i = 0; i < kept.size() - kMaxWaitingReports; ++i) remove_quietly(kept[i]);

  // A save cut short by the end of the process leaves its ".tmp" behind; one that old is no save
  // still under way.
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= kTmp.size() || name.compare(name.size() - kTmp.size(), kTmp.size(), kTmp) != 0) continue;
    auto saved = saved_time(name);
    // Unlike a report, a temporary file dated after now_ms is removed. One exactly 60,000 ms old
    // stays.
    if (!saved || now_ms < *saved || now_ms - *saved > kStaleTmpMs) remove_quietly(it->path());
  }
}

Status remove_waiting_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return err(ec.message());
  return {};
}

}  // namespace quav::reports
