#pragma once
// The built-in catalogues of tunings, scales and drum beats. Each is one JSON document under
// library/catalogues/, compiled into the program and parsed once on first use, from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quav::library {

// The documents exactly as shipped.
std::string_view tunings_document();
std::string_view scales_document();
std::string_view beats_document();

struct ShippedTuning {
  std::string id;
  std::string instrument;
  std::string name;
  std::vector<std::uint8_t> strings;  // lowest string first
};

// The limits of user tunings (the document's "own").
struct OwnLimits {
  std::size_t fewest_strings = 0;
  std::size_t most_strings = 0;
  std::uint8_t lowest_pitch = 0;
  std::uint8_t highest_pitch = 0;
  std::size_t name_length = 0;
  std::size_t most = 0;
};

struct TuningsTable {
  std::vector<std::string> instruments;
  OwnLimits own;
  std::vector<ShippedTuning> tunings;

  // The first tuning whose id equals the text byte for byte.
  const ShippedTuning* find(std::string_view id) const;
  bool has_instrument(std::string_view id) const;
};

const TuningsTable& read_tunings_table();

// True for the id or the former id of a catalogued scale, compared exactly.
bool is_known_scale(std::string_view id);

// The drum beats' ids in table order.
const std::vector<std::string>& read_beats_table();
bool is_beat_id(std::string_view id);

}  // namespace quav::library
