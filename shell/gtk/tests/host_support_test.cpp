/*
 * Checks the window state and menu shortcut helpers through plain values, with no window or
 * display opened. The window state tests follow saved geometry from JSON text through merging and
 * placement to a file on disk. Table-driven cases print their own label or input on failure, so a
 * broken row can be told from its neighbours.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

#include "base/test_support/temp_dir.hpp"
#include "shell/gtk/window_state.hpp"

namespace quav::shell {
namespace {

TEST(WindowState, ReadsWhatItWritesAndShrugsOffDamage) {
  SavedWindows w{{"main", {1200, 800, -20, 40, true, false}}};
  EXPECT_EQ(parse_window_state(window_state_json(w)), w);
  // Damaged text may give no entries or entries without a size; either passes, as long as no width
  // comes out of it.
  for (const char* bad : {"", "[]", "{\"main\": 3}", "{\"main\":{\"width\":1.5}} trailing", "{\"a\":{},\"a\":{}}"}) {
    auto parsed = parse_window_state(bad);
    for (const auto& [label, s] : parsed) EXPECT_FALSE(s.width) << bad;
  }
  // half a size or half a position is no size or position
  auto half = parse_window_state(R"({"main":{"width":900,"x":5}})");
  EXPECT_FALSE(half.at("main").width);
  EXPECT_FALSE(half.at("main").x);
}

// A maximized window reports the monitor's size, so merging must keep the earlier 1000 wide at x
// 10 as the place to return to, while still recording the maximized flag.
TEST(WindowState, MergeKeepsThePlaceBehindAMaximizedWindow) {
  SavedWindow before{1000, 700, 10, 20, false, false};
  SavedWindow maximized{1920, 1080, 0, 0, true, false};
  auto merged = merge_saved(before, maximized, 39);
  EXPECT_EQ(merged.width, 1000);
  EXPECT_EQ(merged.x, 10);
  EXPECT_TRUE(merged.maximized);
  SavedWindow moved{1100, 750, 30, 40, false, false};
  // The last argument names what the newer state may replace: here x moves from 10 to 30 but the
  // width stays 1000 although the newer one is 1100.
  EXPECT_EQ(merge_saved(before, moved, 2).width, 1000);  // size not named
  EXPECT_EQ(merge_saved(before, moved, 2).x, 30);
}

// An empty x means the saved position was not used. The monitors cover x from 0 to 3200, so 3500
// is off them all, while a window 1000 wide at -900 still shows 100 pixels. The one at y -500
// reaches down to 200 and overlaps the first monitor, yet is refused: overlap alone is not enough.
// Where a position is refused, the saved size is still kept.
TEST(WindowState, PlacementOnPresentMonitorsOnly) {
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const Rect work{0, 0, 1920, 1040};
  struct Case {
    const char* what;
    std::optional<SavedWindow> saved;
    Rect work;
    std::int32_t w, h;
    std::optional<std::int32_t> x;
  };
  const Case cases[] = {
      {"nothing saved: configured size, centred", std::nullopt, work, 1638, 989, std::nullopt},
      {"small work area: shrunk to fit", std::nullopt, {0, 0, 1366, 728}, 1366, 728, std::nullopt},
      {"tiny work area: never below the minimum", std::nullopt, {0, 0, 800, 500}, 960, 600, std::nullopt},
      {"saved on the second monitor", SavedWindow{1000, 700, 2000, 100}, work, 1000, 700, 2000},
      {"saved on a monitor that is gone", SavedWindow{1000, 700, 3500, 100}, work, 1000, 700, std::nullopt},
      {"saved above every monitor", SavedWindow{1000, 700, 100, -500}, work, 1000, 700, std::nullopt},
      {"saved partly off the left edge but grabbable", SavedWindow{1000, 700, -900, 10}, work, 1000, 700, -900},
  };
  for (const auto& c : cases) {
    auto p = place_window(1638, 989, 960, 600, c.work, c.saved, monitors);
    EXPECT_EQ(p.width, c.w) << c.what;
    EXPECT_EQ(p.height, c.h) << c.what;
    EXPECT_EQ(p.x, c.x) << c.what;
  }
}

TEST(WindowState, FileRoundTrip) {
  auto dir = test_support::unused_temp_path("hosts-test");
  // The folder has not been created yet, so saving has to make it as well.
  auto file = dir / kWindowStateFile;
  SavedWindows w{{"main", {1200, 800, 5, 6, false, true}}};
  ASSERT_TRUE(save_window_state_file(file, w).ok());
  EXPECT_EQ(load_window_state_file(file), w);
  EXPECT_TRUE(load_window_state_file(dir / "missing.json").empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quav::shell

#include "shell/gtk/accelerator.hpp"

namespace quav::shell {
namespace {

// The plus sign separates the parts, so that key is spelled Plus, and a shortcut ending in the
// separator has no key and gives nothing. An unknown modifier or key refuses the whole shortcut
// instead of being skipped.
TEST(Accelerator, MenuShortcutsToGtk) {
  struct Case {
    const char* shortcut;
    std::optional<std::string> gtk;
  };
  const Case cases[] = {
      {"CmdOrCtrl+N", "<Control>n"},
      {"CmdOrCtrl+Shift+N", "<Control><Shift>n"},
      {"CmdOrCtrl+Shift+O", "<Control><Shift>o"},
      {"CmdOrCtrl+,", "<Control>comma"},
      {"Ctrl+Alt+S", "<Control><Alt>s"},
      {"CmdOrCtrl+0", "<Control>0"},
      {"CmdOrCtrl+=", "<Control>equal"},
      {"CmdOrCtrl+-", "<Control>minus"},
      {"F11", "F11"},
      {"CmdOrCtrl+Plus", "<Control>plus"},
      {"CmdOrCtrl+", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"CmdOrCtrl+Nope", std::nullopt},
      {"F25", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk_accelerator_text(c.shortcut), c.gtk) << c.shortcut;
}

}  // namespace
}  // namespace quav::shell
