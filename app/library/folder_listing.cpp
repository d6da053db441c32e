/*
 * Answers two questions about the user's files: what kind each given path is, and which files with
 * wanted extensions lie under a folder. The walk keeps its own stack of open folders instead of
 * recursing and opens each subfolder relative to its parent's descriptor, so a parent renamed
 * midway does not break it. A shared list of name parts grows and shrinks with the stack and gives
 * each match its path. The two handlers at the end read the arguments, call these functions and
 * answer in JSON, without taking the library lock.
 */
#include "app/library/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "app/library/commands.hpp"
#include "app/library/record_readers.hpp"
#include "base/utf8.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

constexpr const char* kTarget = "quavelin_lib::folder_listing";

// Gives, for example, "No such file or directory (os error 2)" for code 2 on Linux.
std::string system_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string walk_error(const std::filesystem::path& folder, int code) {
  return "IO error for operation on " + folder.string() + ": " + system_text(code);
}

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Only what follows the last dot counts, and the wanted extensions come without a dot:
// "Song.v2.GP5" matches "gp5", while "gp5" alone has no dot and never matches.
bool wanted_extension(std::string_view name, const std::vector<std::string>& extensions) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  for (const auto& e : extensions)
    if (ascii_equal_ignoring_case(ext, e)) return true;
  return false;
}

struct Entry {
  std::string name;
  unsigned char type;
};

// Sole owner of a descriptor. A moved-from Fd holds -1 and closes nothing, so levels can move when
// the stack's vector grows without closing a folder that is still in use.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One open folder of the walk: its entries are read up front, so the walk keeps only descriptors
// (one per level) and never a directory stream across a descent.
struct Level {
  Fd fd;
  std::vector<Entry> entries;
  std::size_t next = 0;
  std::size_t depth = 0;  // components of the parts that belong to this folder
};

// The entries of an opened folder in the order the file system gives them; false when reading fails.
bool read_entries(int fd, std::vector<Entry>& out) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so the stream gets a
  // duplicate and `fd` stays open for later openat and fstatat calls. Both share one read
  // position, so a second read of the same `fd` would not start from the beginning.
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return false;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return false;
  }
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      ok = errno == 0;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.push_back(Entry{e->d_name, e->d_type});
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

// Gives one answer per path in the same order, so a caller can match them by index. Devices,
// sockets and broken links come out as "other".
std::vector<std::string> classify_paths(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> kinds;
  kinds.reserve(paths.size());
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
      kinds.emplace_back("other");
    else if (S_ISREG(st.st_mode))
      kinds.emplace_back("file");
    else if (S_ISDIR(st.st_mode))
      kinds.emplace_back("folder");
    else
      kinds.emplace_back("other");
  }
  return kinds;
}

// Each turn of the loop takes one entry from the deepest open folder. For folder "/m" holding
// "a/x.gp", the match has the path "/m/a/x.gp" and the parts "a" and "x.gp".
Result<FolderFiles> list_folder_files(const std::filesystem::path& folder, const std::vector<std::string>& extensions,
                                      std::size_t limit) {
  FolderFiles out;
  struct stat st {};
  // The starting folder itself is followed when it is a link.
  if (::stat(folder.c_str(), &st) != 0) return err(walk_error(folder, errno));
  // An existing path that is not a folder is no error: it gives an empty listing.
  if (!S_ISDIR(st.st_mode)) return out;
  int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return err(walk_error(folder, errno));
  std::vector<Level> stack;
  stack.push_back(Level{Fd(root), {}, 0, 0});
  // EIO stands in when errno is zero by now, so the message never carries error code 0.
  if (!read_entries(root, stack.back().entries)) return err(walk_error(folder, errno ? errno : EIO));

  std::size_t skipped = 0;
  std::vector<std::string> parts;
  while (!stack.empty()) {
    // This reference points into the stack's vector and dies with the push or pop below, which is
    // why both are followed at once by `continue`.
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before any check, so no `continue` below can meet the same entry twice.
    const Entry entry = level.entries[level.next++];
    // Cuts off what earlier entries left behind: at depth 1, "a", "b", "x.gp" becomes "a" again.
    parts.resize(level.depth);
    if (entry.name.front() == '.') continue;
    unsigned char type = entry.type;
    // Some file systems do not report a type in the listing, so it is asked for here, without
    // following a link.
    if (type == DT_UNKNOWN) {
      struct stat es {};
      if (::fstatat(level.fd.fd, entry.name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) {
        ++skipped;
        continue;
      }
      type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : S_ISLNK(es.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered either.
      int sub = ::openat(level.fd.fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        ++skipped;
        continue;
      }
      Level next{Fd(sub), {}, 0, level.depth + 1};
      // A folder that fails partway is dropped whole, including the names already read, and `next`
      // closes its descriptor on leaving this block.
      if (!read_entries(sub, next.entries)) {
        ++skipped;
        continue;
      }
      // The new level's depth counts this name; without it the resize above would pad the parts
      // with an empty string.
      parts.push_back(entry.name);
      stack.push_back(std::move(next));
      continue;
    }
    if (type != DT_REG || !wanted_extension(entry.name, extensions)) continue;
    parts.push_back(entry.name);
    // One folder name that is not UTF-8 rules out the files below it too, since the parts become
    // JSON strings and the JSON library by default throws when it writes invalid UTF-8.
    bool unicode = true;
    for (const auto& part : parts) unicode = unicode && is_valid_utf8(part);
    if (!unicode) continue;
    // Checked before adding, so exactly `limit` matches still succeed: with a limit of 2, the
    // third match drops the two already found and ends the walk.
    if (out.files.size() >= limit) return FolderFiles{true, {}};
    std::filesystem::path full = folder;
    for (const auto& part : parts) full /= part;
    out.files.push_back(FolderFile{full.string(), parts});
  }
  if (skipped > 0)
    shell::log_warn(kTarget, "a folder's import passed by " + std::to_string(skipped) + " entries it could not read");
  return out;
}

// The page tells the two shapes apart by "kind"; "tooMany" comes without a "files" key, while an
// empty listing has an empty array.
nlohmann::ordered_json folder_files_json(const FolderFiles& files) {
  nlohmann::ordered_json j;
  if (files.too_many) {
    j["kind"] = "tooMany";
    return j;
  }
  j["kind"] = "files";
  j["files"] = nlohmann::ordered_json::array();
  for (const auto& f : files.files) {
    nlohmann::ordered_json file;
    file["path"] = f.path;
    file["parts"] = f.parts;
    j["files"].push_back(std::move(file));
  }
  return j;
}

void handlers::library_path_kinds(App&, Request& request, const Command&) {
  const Args args = request.args();
  QUAV_ARG(paths, request, read_user_paths(args, "paths"));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& kind : classify_paths(paths)) list.push_back(std::move(kind));
  request.resolve(std::move(list));
}

// Too many matches is a normal answer here, not a failure; only an error from the walk rejects the
// request.
void handlers::library_folder_files(App&, Request& request, const Command&) {
  const Args args = request.args();
  QUAV_ARG(path, request, read_user_path(args, "path"));
  QUAV_ARG(extensions, request, args.text_list("extensions"));
  QUAV_ARG(limit, request, args.count("limit"));
  auto listed = list_folder_files(path, extensions, limit);
  if (!listed.ok()) return request.fail(listed.error());
  request.resolve(folder_files_json(*listed));
}

}  // namespace quav::app
