/*
 * Checks how the per-user folders and the home directory follow from environment variables. Each
 * test makes an EnvScope, changes variables through it, and then calls app_dirs() or home_dir(),
 * which read the environment afresh on every call. When the test ends, the scope's destructor
 * restores the earlier values, so one test's changes do not reach the next.
 */
#include "base/xdg.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace quav {
namespace {

// Sets environment variables for one test and puts the old values back.
class EnvScope {
 public:
  void set(const char* name, const char* value) {
    // Only the first set() of a name saves the old value. The passwd test sets HOME twice; saving
    // again would record the test's own change as the original.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // The value is copied because a later setenv may invalidate getenv's pointer; nullopt
      // records that the variable was unset.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AppDirs, DefaultsUnderHome) {
  EnvScope env;
  env.set("HOME", "/home/u");
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("XDG_DATA_HOME", "");
  env.set("XDG_CACHE_HOME", "relative/cache");  // relative values are ignored
  auto d = app_dirs();
  EXPECT_EQ(d.config, "/home/u/.config/com.morlend.quavelin.desktop");
  EXPECT_EQ(d.data, "/home/u/.local/share/com.morlend.quavelin.desktop");
  EXPECT_EQ(d.cache, "/home/u/.cache/com.morlend.quavelin.desktop");
  EXPECT_EQ(d.logs, "/home/u/.local/share/com.morlend.quavelin.desktop/logs");
  EXPECT_EQ(home_dir(), "/home/u");
}

TEST(AppDirs, XdgVariablesWin) {
  EnvScope env;
  env.set("HOME", "/home/u");
  env.set("XDG_CONFIG_HOME", "/c");
  env.set("XDG_DATA_HOME", "/d");
  env.set("XDG_CACHE_HOME", "/k");
  auto d = app_dirs();
  EXPECT_EQ(d.config, "/c/com.morlend.quavelin.desktop");
  EXPECT_EQ(d.data, "/d/com.morlend.quavelin.desktop");
  EXPECT_EQ(d.cache, "/k/com.morlend.quavelin.desktop");
  EXPECT_EQ(d.logs, "/d/com.morlend.quavelin.desktop/logs");
}

TEST(AppDirs, HomeFallsBackToThePasswdEntry) {
  EnvScope env;
  env.set("HOME", nullptr);
  auto h = home_dir();
  // Whatever the account database says, it is absolute or nothing.
  EXPECT_TRUE(h.empty() || h.is_absolute());
  env.set("HOME", "not/absolute");
  EXPECT_TRUE(home_dir().empty() || home_dir().is_absolute());
}

}  // namespace
}  // namespace quav
