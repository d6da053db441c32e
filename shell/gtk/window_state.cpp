/*
 * Turns the saved state of the windows into JSON and back, merges a window's present state into
 * its saved one, and works out the size and position to open with. Loading gives an empty map when
 * the file cannot be read or does not hold a JSON object, so callers handle both like a first
 * start. Width with height, and x with y, are treated as pairs when read, written and placed: half
 * a pair counts as none.
 */
#include "shell/gtk/window_state.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/json.hpp"

namespace quav::shell {

namespace {
std::optional<std::int32_t> int_field(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  return json_i32(*it);
}
}  // namespace

SavedWindows parse_window_state(std::string_view text) {
  SavedWindows out;
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return out;
  for (const auto& [label, value] : parsed->items()) {
    if (!value.is_object()) continue;
    SavedWindow w;
    w.width = int_field(value, "width");
    w.height = int_field(value, "height");
    w.x = int_field(value, "x");
    w.y = int_field(value, "y");
    // Runs before the pair check, so a width of 800 with a height of 0 loses both. Negative x and
    // y are kept, since a monitor can lie left of or above the origin.
    if (w.width && *w.width <= 0) w.width.reset();
    if (w.height && *w.height <= 0) w.height.reset();
    if (!w.width || !w.height) w.width.reset(), w.height.reset();
    if (!w.x || !w.y) w.x.reset(), w.y.reset();
    w.maximized = value.value("maximized", false) == true;
    w.fullscreen = value.value("fullscreen", false) == true;
    out.emplace(label, w);
  }
  return out;
}

std::string window_state_json(const SavedWindows& windows) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (const auto& [label, w] : windows) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    if (w.width && w.height) e["width"] = *w.width, e["height"] = *w.height;
    if (w.x && w.y) e["x"] = *w.x, e["y"] = *w.y;
    e["maximized"] = w.maximized;
    e["fullscreen"] = w.fullscreen;
    o[label] = std::move(e);
  }
  return dump_json(o);
}

SavedWindow merge_saved(const SavedWindow& saved, const SavedWindow& now, std::uint32_t flags) {
  SavedWindow out = saved;
  // A maximized or full-screen window's size and place are the monitor's; keep the ones it had
  // before, so leaving that state restores them.
  bool spread = now.maximized || now.fullscreen;
  // With flags 39 (1 + 2 + 4 + 32), a window saved at 1200 by 800 and now maximized keeps that
  // size and its position, and only the two state flags change.
  if ((flags & 1) && !spread) out.width = now.width, out.height = now.height;
  if ((flags & 2) && !spread) out.x = now.x, out.y = now.y;
  if (flags & 4) out.maximized = now.maximized;
  if (flags & 32) out.fullscreen = now.fullscreen;
  return out;
}

bool position_on_monitors(const Rect& window, const std::vector<Rect>& monitors) {
  const std::int32_t strip = 32;
  for (const Rect& m : monitors) {
    std::int32_t left = std::max(window.x, m.x);
    std::int32_t right = std::min(window.x + window.width, m.x + m.width);
    std::int32_t top = std::max(window.y, m.y);
    std::int32_t bottom = std::min(window.y + strip, m.y + m.height);
    // One monitor has to hold enough of the strip by itself; parts on two monitors are not added
    // up. On a monitor 1920 wide starting at 0, a window 800 wide passes at x 1856 (64 pixels
    // showing) but not at 1860 (60). Low windows need fewer rows: a height of 40 asks for 21
    // instead of 32.
    if (right - left >= std::min<std::int32_t>(64, window.width) &&
        bottom - top >= std::min(strip, window.height / 2 + 1))
      return true;
  }
  return false;
}

Placement place_window(std::int32_t width, std::int32_t height, std::int32_t min_width, std::int32_t min_height,
                       const Rect& work_area, const std::optional<SavedWindow>& saved,
                       const std::vector<Rect>& monitors) {
  Placement p;
  p.width = width;
  p.height = height;
  if (saved && saved->width && saved->height) p.width = *saved->width, p.height = *saved->height;
  // An empty work area counts as unknown and does not shrink the window. The minimum is applied
  // after this, so it wins on a small screen: a work area 800 wide with a minimum of 900 gives
  // 900.
  if (work_area.width > 0 && work_area.height > 0) {
    p.width = std::min(p.width, work_area.width);
    p.height = std::min(p.height, work_area.height);
  }
  p.width = std::max(p.width, min_width);
  p.height = std::max(p.height, min_height);
  // Tested with the final size, not the saved one, as that is what will be on screen.
  if (saved && saved->x && saved->y && position_on_monitors({*saved->x, *saved->y, p.width, p.height}, monitors)) {
    p.x = saved->x;
    p.y = saved->y;
  }
  return p;
}

Status save_window_state_file(const std::filesystem::path& file, const SavedWindows& windows) {
  std::error_code ec;
  // The error code keeps a failure here from throwing; the status returned is that of the write.
  std::filesystem::create_directories(file.parent_path(), ec);
  return write_file_atomic(file, window_state_json(windows));
}

SavedWindows load_window_state_file(const std::filesystem::path& file) {
  auto text = read_file(file, 1 << 20);
  if (!text.ok()) return {};
  return parse_window_state(*text);
}

}  // namespace quav::shell
