/*
 * Decodes, checks, repairs, trims and counts UTF-8 held in byte strings. Validation, trimming and
 * the white-space query all go through decode_at, which yields a code point and its length, or
 * kBad with length 1. to_valid_utf8 scans by itself, because it must know how many bytes of a
 * broken sequence to replace together. Nothing is kept between calls.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace quav {
namespace {

// Lies above U+10FFFF, so no decoded code point can equal it.
constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes the code point starting at text[i]; sets len to the bytes it takes (1 for a bad byte).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  std::size_t need;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms, so they end up as bad bytes, like stray
  // continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  // Callers pass i < text.size(), so this subtraction cannot wrap.
  if (text.size() - i - 1 < need) return kBad;
  for (std::size_t k = 1; k <= need; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // E0 80 80 decodes to 0, below the minimum of 0x800, and is refused as overlong. len is still 1
  // at this point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  len = need + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (decode_at(text, i, len) == kBad) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len;
    char32_t c = decode_at(text, start, len);
    if (c == kBad || !is_white_space(c)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last sequence (at most 3 continuation bytes).
    std::size_t s = end - 1;
    while (s > start && end - s < 4 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    std::size_t len;
    char32_t c = decode_at(text, s, len);
    // The decoded sequence must reach exactly to end. With a blank followed by a stray 0x80, s
    // steps back to the blank, whose length 1 stops short of end, so both bytes stay.
    if (c == kBad || s + len != end || !is_white_space(c)) break;
    end = s;
  }
  return text.substr(start, end - start);
}

std::string to_valid_utf8(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t len = (b >= 0xC2 && b <= 0xDF)   ? 2
                            : (b >= 0xE0 && b <= 0xEF) ? 3
                            : (b >= 0xF0 && b <= 0xF4) ? 4
                                                       : 0;
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    // n counts the bytes accepted so far, lead included; it stays 0 when b cannot start a
    // sequence.
    std::size_t n = len == 0 ? 0 : 1;
    while (n > 0 && n < len && i + n < bytes.size()) {
      const unsigned char c = at(i + n);
      if (n == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
      ++n;
    }
    if (len != 0 && n == len)
      out.append(bytes, i, len);
    else
      out += "\xEF\xBF\xBD";
    // For E2 82 41, n stops at 2: one U+FFFD replaces both bytes and the 'A' is read next. An
    // impossible lead byte still advances by one, or the loop would not end.
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::size_t white_space_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  std::size_t len;
  const char32_t c = decode_at(text, i, len);
  return c != kBad && is_white_space(c) ? len : 0;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace quav
