#include "library/sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "library/files.hpp"
#include "library/sqlite.hpp"

namespace quav::library {
namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  dev_t device;
  ino_t inode;
};

std::string describe(const fs::path& path, int error) { return path.string() + ": " + std::strerror(error); }

// The regular files directly in the folder; a missing folder has none.
std::vector<Entry> regular_files(const fs::path& folder, OrphanSweep& out) {
  std::vector<Entry> files;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno != ENOENT) out.problems.push_back(describe(folder, errno));
    return files;
  }
  const int fd = ::dirfd(dir);
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      files.push_back({d->d_name, st.st_dev, st.st_ino});
    errno = 0;
  }
  if (errno != 0) out.problems.push_back(describe(folder, errno));
  ::closedir(dir);
  return files;
}

std::unordered_set<std::string> row_names(const Library& library, const char* sql) {
  std::unordered_set<std::string> names;
  Statement st(library.db(), sql);
  while (st.step()) names.insert(st.text(0));
  return names;
}

void remove(const fs::path& folder, const std::string& name, OrphanSweep& out) {
  const auto path = folder / name;
  if (::unlink(path.c_str()) == 0)
    out.removed.push_back(path);
  else if (errno != ENOENT)
    out.problems.push_back(describe(path, errno));
}

// The library's markers in the folder and what they tell about the files, given the query of the
// file names the rows name (read only when there is a marker to judge).
void sweep_marked(const Library& library, const fs::path& folder, const char* named_sql, OrphanSweep& out) {
  const auto files = regular_files(folder, out);
  if (std::none_of(files.begin(), files.end(), [](const Entry& f) { return is_marker_name(f.name); })) return;
  const auto named = row_names(library, named_sql);
  for (const auto& marker : files) {
    // A row may name a file that only looks like a marker: an import of a file of that name.
    if (!is_marker_name(marker.name) || named.contains(marker.name)) continue;
    std::vector<const Entry*> others;
    bool has_row = false;
    for (const auto& f : files) {
      if (&f == &marker || is_marker_name(f.name) || f.device != marker.device || f.inode != marker.inode) continue;
      others.push_back(&f);
      has_row = has_row || named.contains(f.name);
    }
    // An import whose row never came or a delete that committed: every name of the file goes.
    // Otherwise the row is there (a delete that did not commit, an import that did) and keeps it.
    if (!has_row)
      for (const auto* f : others) remove(folder, f->name, out);
    remove(folder, marker.name, out);
  }
}

void sweep_tabs(const Library& library, OrphanSweep& out) {
  sweep_marked(library, library.tabs_folder, "SELECT file_name FROM tabs", out);
}

void sweep_exercises(const Library& library, OrphanSweep& out) {
  sweep_marked(library, library.exercises_folder, "SELECT file_name FROM exercises WHERE file_name IS NOT NULL", out);
}

}  // namespace

OrphanSweep sweep_orphan_files(const Library& library) {
  OrphanSweep out;
  for (auto* step : {&sweep_tabs, &sweep_exercises}) {
    // A failure of one folder's sweep is only logged: the library opens all the same.
    try {
      auto swept = capture([&] { step(library, out); });
      if (!swept.ok()) out.problems.push_back(swept.error().text());
    } catch (const std::exception& e) {
      out.problems.push_back(e.what());
    }
  }
  return out;
}

}  // namespace quav::library
