#pragma once
// UTF-8 checks and Unicode-aware trimming and counting.
#include <cstddef>
#include <string>
#include <string_view>

namespace quav {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequences.
bool is_valid_utf8(std::string_view text);

// The text without Unicode White_Space code points at either end (ASCII blanks, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). A view into the same bytes.
std::string_view trim_unicode(std::string_view text);

// The bytes as text: each broken piece of UTF-8 (its longest start that could still have been
// valid) becomes one U+FFFD, as UTF-8 decoders do. Never fails.
std::string to_valid_utf8(std::string_view bytes);

// The length in bytes of the Unicode White_Space code point that starts at text[i], or 0 when
// none starts there.
std::size_t white_space_at(std::string_view text, std::size_t i);

// Number of code points (Unicode scalar values) in valid UTF-8. On invalid input it counts the
// bytes that are not continuation bytes.
std::size_t code_point_count(std::string_view text);

}  // namespace quav
