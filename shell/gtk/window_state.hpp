#pragma once
// The windows' saved places (".window-state.json" in the configuration folder): size, position,
// maximized and full screen per window label, in logical pixels. A saved position is used only
// when it still lies on a monitor that is present, so a window never opens off screen after a
// monitor was unplugged.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quav::shell {

struct SavedWindow {
  std::optional<std::int32_t> width, height;  // inner size
  std::optional<std::int32_t> x, y;           // outer position
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const SavedWindow&) const = default;
};

using SavedWindows = std::map<std::string, SavedWindow, std::less<>>;

struct Rect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

inline constexpr const char* kWindowStateFile = ".window-state.json";

// A damaged or foreign file reads as no saved state.
SavedWindows parse_window_state(std::string_view text);
std::string window_state_json(const SavedWindows& windows);

// Merges `now` into `saved`, keeping only the parts named by `flags` (size 1, position 2,
// maximized 4, full screen 32); parts not named keep their saved value.
SavedWindow merge_saved(const SavedWindow& saved, const SavedWindow& now, std::uint32_t flags);

// True when the window's title strip (its top 32 pixels, at least 64 pixels of its width) lies on
// one of the monitors, so the user can still grab it.
bool position_on_monitors(const Rect& window, const std::vector<Rect>& monitors);

// The size and position to open with: the configured size shrunk to fit the work area (never below
// the minimum) and centred, unless a saved size or an on-screen saved position says otherwise.
struct Placement {
  std::int32_t width = 0, height = 0;
  std::optional<std::int32_t> x, y;  // none: centre on the work area
};
Placement place_window(std::int32_t width, std::int32_t height, std::int32_t min_width, std::int32_t min_height,
                       const Rect& work_area, const std::optional<SavedWindow>& saved,
                       const std::vector<Rect>& monitors);

Status save_window_state_file(const std::filesystem::path& file, const SavedWindows& windows);
SavedWindows load_window_state_file(const std::filesystem::path& file);

}  // namespace quav::shell
