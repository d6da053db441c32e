#pragma once
// The opened library, or the reason it could not be opened, behind the lock every library command holds.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/result.hpp"

namespace quav::app {

// The library statements the dispatcher runs itself. Errors are the library's fixed texts.
class LibraryBackend {
 public:
  virtual ~LibraryBackend() = default;
  virtual Status set_tab_favorite(std::string_view id, bool favorite) = 0;
  virtual Status mark_preset_played(std::string_view id, std::uint64_t now_ms) = 0;
  virtual Status clear_progress(std::string_view id) = 0;
  virtual Status set_exercise_practice(std::string_view id, const nlohmann::json& practice) = 0;
  virtual Status set_exercise_current_bpm(std::string_view id, std::uint32_t bpm) = 0;
};

using LibraryHandle = std::variant<std::unique_ptr<LibraryBackend>, std::string>;

struct LibraryState {
  explicit LibraryState(LibraryHandle h) : library(std::move(h)) {}
  Guarded<LibraryHandle> library;
};

inline constexpr const char* kNoLibrary = "the library is not available in this build";

// True for "gp", "gp3", "gp4", "gp5", "gpx" in any ASCII case: the library's tab-file test.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

}  // namespace quav::app
