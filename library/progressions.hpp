#pragma once
// Chord progressions: chord blocks on a timeline of at most 16 bars, stored as a JSON block list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "library/error.hpp"

namespace quav::library {

class Statement;
struct Library;

inline constexpr std::uint32_t kTicksPerBar = 3840;

struct Block {
  std::string chord;
  std::optional<std::uint8_t> bass;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::optional<std::vector<std::optional<std::uint8_t>>> frets;  // lowest string first; none: not played
  bool operator==(const Block&) const = default;
};

struct Progression {
  std::string id;
  std::string name;
  std::vector<Block> chords;
  std::uint32_t bars = 1;
  std::int64_t created_at = 0;
  bool operator==(const Progression&) const = default;
};

nlohmann::ordered_json blocks_json(const std::vector<Block>& blocks);
// Validates the blocks and bars, then writes the block list; ProgressionOutOfRange on any rule.
LibResult<std::string> write_blocks_json(const std::vector<Block>& blocks, std::uint32_t bars);
Result<Block> read_block(const nlohmann::json& value);
Result<std::vector<Block>> read_blocks(const nlohmann::json& value);
Progression read_progression_row(Statement& row);

LibResult<std::vector<Progression>> list_progressions(const Library& library);
LibResult<Progression> insert_progression(const Library& library, std::string_view name,
                                          const std::vector<Block>& blocks, std::uint32_t bars);
LibStatus update_progression(const Library& library, std::string_view id, std::string_view name,
                             const std::vector<Block>& blocks, std::uint32_t bars);
LibStatus rename_progression(const Library& library, std::string_view id, std::string_view name);
LibStatus delete_progression(const Library& library, std::string_view id);

}  // namespace quav::library
