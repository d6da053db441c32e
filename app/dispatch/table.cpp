// The one table of commands, joined at compile time from the feature folders' own tables, and the
// name match over it.
#include <algorithm>
#include <array>
#include <cstring>

#include "app/dispatch/dispatch.hpp"
#include "app/library/commands.hpp"
#include "app/marketplace/commands.hpp"
#include "app/playback/commands.hpp"
#include "app/reports/commands.hpp"
#include "app/sounds/commands.hpp"
#include "app/tuner/commands.hpp"
#include "app/updates/commands.hpp"
#include "app/usage/commands.hpp"
#include "app/window/commands.hpp"

namespace quav::app {

namespace {

template <std::size_t... N>
constexpr auto join(const Command (&... tables)[N]) {
  std::array<Command, (N + ...)> all{};
  auto at = all.begin();
  ((at = std::copy(std::begin(tables), std::end(tables), at)), ...);
  return all;
}

constexpr auto kCommands = join(kWindowCommands, kLibraryCommands, kPlaybackCommands, kSoundsCommands, kTunerCommands,
                                kMarketplaceCommands, kUsageCommands, kReportsCommands, kUpdatesCommands);

constexpr std::size_t kMaxName = 32;

// The table's entries grouped by name length, built once.
struct Index {
  std::array<const Command*, kCommands.size()> by_length{};
  std::array<std::uint16_t, kMaxName + 2> start{};  // entries of length n are [start[n], start[n+1])
  Index() {
    std::size_t k = 0;
    for (std::size_t n = 0; n <= kMaxName; ++n) {
      start[n] = static_cast<std::uint16_t>(k);
      for (const auto& c : kCommands)
        if (c.name.size() == n) by_length[k++] = &c;
    }
    start[kMaxName + 1] = static_cast<std::uint16_t>(k);
  }
};

const Index& index() {
  static const Index i;
  return i;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  const std::size_t n = name.size();
  if (n < 8 || n > kMaxName || n == 30 || n == 31) return nullptr;
  const Index& i = index();
  for (std::size_t k = i.start[n]; k < i.start[n + 1]; ++k)
    if (std::memcmp(i.by_length[k]->name.data(), name.data(), n) == 0) return i.by_length[k];
  return nullptr;
}

}  // namespace quav::app
