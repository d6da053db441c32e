#pragma once
// The text-encoding guess for the texts of older Guitar Pro files, answered with the names of the
// WHATWG Encoding Standard.
#include <cstddef>
#include <string>
#include <string_view>

namespace quav::library {

// The detector sees at most this much of a sample; more adds time, not certainty.
inline constexpr std::size_t kMaxEncodingSample = 65536;

// ISO-2022-JP for ASCII with its escape sequences, UTF-8 for any valid UTF-8 (empty and ASCII
// included), else the detector's legacy guess mapped to its WHATWG name (windows-1252 when it
// names nothing the table knows).
std::string guess_text_encoding(std::string_view sample);

}  // namespace quav::library
