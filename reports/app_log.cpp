/*
 * Gathers the tail of a log that may be spread over two files. It picks the current file and the
 * rotated one with the greatest name, reads each whole, repairs its UTF-8 and splits it into
 * lines. The current file is taken first, and the older one only fills the room left.
 */
#include "reports/app_log.hpp"

#include <fstream>
#include <iterator>
#include <optional>

#include "base/utf8.hpp"

namespace quav::reports {

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& p) {
  // The error_code overload keeps a missing or unreachable path from throwing; it then reads as
  // empty text.
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return {};
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Blank lines are dropped and a CR before the LF is removed: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string line;
    if (lf == std::string::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start = lf + 1;
    }
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::vector<std::string> collect_app_log(const fs::path& folder, std::size_t limit, std::string_view product) {
  const std::string current = std::string(product) + ".log";
  const std::string prefix = std::string(product) + "_";
  std::optional<std::string> older;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (!ec) {
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      // The length test comes first so that the prefix and the ".log" ending cannot overlap and
      // size() - 4 cannot wrap.
      if (!is_valid_utf8(name) || name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - 4, 4, ".log") != 0)
        continue;
      // Newest means greatest as text, so the names must sort in the order of their time.
      if (!older || name > *older) older = name;
    }
  }
  std::vector<fs::path> files{folder / current};
  if (older) files.push_back(folder / *older);

  std::vector<std::string> out;
  for (const fs::path& file : files) {
    if (out.size() >= limit) break;
    std::vector<std::string> lines = split_lines(to_valid_utf8(read_whole(file)));
    const std::size_t room = limit - out.size();
    const std::size_t take = std::min(room, lines.size());
    // Older lines go in front to keep time order. With a limit of 100 and 30 current lines, the
    // last 70 of the older file are put before them.
    out.insert(out.begin(), std::make_move_iterator(lines.end() - static_cast<std::ptrdiff_t>(take)),
               std::make_move_iterator(lines.end()));
  }
  return out;
}

}  // namespace quav::reports
