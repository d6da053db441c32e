/*
 * Works out the application's config, data, cache and log folders. app_dirs() gets each base from
 * base_dir(), which prefers the XDG variable and otherwise uses a folder under home_dir(), where
 * HOME comes before the passwd entry. An empty path means "not found" at each step and is handed
 * up to the caller.
 */
#include "base/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quav {
namespace {

// The XDG rules ignore unset, empty and relative values.
std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return {};
  std::filesystem::path p(v);
  return p.is_absolute() ? p : std::filesystem::path{};
}

std::filesystem::path base_dir(const char* env, const char* under_home) {
  auto p = absolute_env(env);
  if (!p.empty()) return p;
  auto home = home_dir();
  if (home.empty()) return {};
  return home / under_home;
}

}  // namespace

std::filesystem::path home_dir() {
  auto home = absolute_env("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit. The found entry's strings live in this buffer,
  // so pw_dir is copied into the returned path before it is freed.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

AppDirs app_dirs() {
  AppDirs d;
  auto config = base_dir("XDG_CONFIG_HOME", ".config");
  auto data = base_dir("XDG_DATA_HOME", ".local/share");
  auto cache = base_dir("XDG_CACHE_HOME", ".cache");
  if (!config.empty()) d.config = config / kAppIdentifier;
  if (!data.empty()) {
    d.data = data / kAppIdentifier;
    d.logs = d.data / "logs";
  }
  if (!cache.empty()) d.cache = cache / kAppIdentifier;
  return d;
}

}  // namespace quav
