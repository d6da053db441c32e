#pragma once
// The sounds state as start-up registers it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/guarded.hpp"

namespace quav::app {

struct Sounds {
  std::optional<std::filesystem::path> user_packs;
  std::optional<std::filesystem::path> shipped_packs;
  Guarded<std::optional<std::string>> beats_kit;  // the pack id of the drum beats' kit
  std::atomic<std::uint64_t> generation{0};
};

}  // namespace quav::app
