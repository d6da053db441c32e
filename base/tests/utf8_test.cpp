/*
 * Checks helpers that validate, repair, trim and count UTF-8 text held as plain bytes. The tables
 * spell non-ASCII text as byte escapes, so they fix the exact bytes. Validation and repair are
 * tied together, as each repaired text must pass the validator, while trimming leaves broken bytes
 * where they are.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quav {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedAndRefusesEveryBadForm) {
  struct Case {
    std::string text;
    bool valid;
  };
  // An overlong form carries a small code point in too many bytes: the payload bits of C0 AF are
  // just 2F, the slash, and E0 80 AF and F0 80 80 AF spell the same. Accepting them would give one
  // character several spellings.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},      // U+20AC
      {"\xF0\x9F\x8E\xB8", true},  // U+1F3B8
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {std::string("a\0b", 3), true},
      {"\xC3", false},  // cut short
      {"\xE2\x82", false},
      {"\x80", false},      // lone continuation
      {"\xC0\xAF", false},  // overlong '/'
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"\xC3\x28", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(ToValidUtf8, ReplacesEachBrokenPieceWithOneReplacementCharacter) {
  struct Case {
    std::string in, out;
  };
  // E2 82 is a good start that lacks its last byte, so it gets one mark. ED cannot be followed by
  // A0, so no sequence begins there and the three bytes get a mark each. Some literals are split
  // because a hex escape would swallow a following letter such as b.
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // one cut sequence, one mark
      {"\xE2\x82(", "\xEF\xBF\xBD("},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate's bytes are each broken
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
  }
}

TEST(WhiteSpaceAt, MeasuresTheWhiteSpaceCodePointAtAPosition) {
  // The offsets are in bytes: b is at 2, the three-byte blank at 3 to 5, c at 6 and the two-byte
  // letter at 7. Position 99 lies past the end and must give 0 too.
  const std::string text =
      "a b\xE3\x80\x80"
      "c\xC3\xA9";
  EXPECT_EQ(white_space_at(text, 0), 0u);
  EXPECT_EQ(white_space_at(text, 1), 1u);
  EXPECT_EQ(white_space_at(text, 3), 3u);  // U+3000
  EXPECT_EQ(white_space_at(text, 7), 0u);
  EXPECT_EQ(white_space_at(text, 99), 0u);
}

TEST(TrimUnicode, StripsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\rname\r\n", "name"},
      {"\xC2\xA0name\xC2\xA0", "name"},          // no-break space
      {"\xE3\x80\x80name\xE2\x80\xAF", "name"},  // ideographic space, narrow no-break space
      {"\xE2\x80\x80\xE2\x80\x8A x \xE2\x80\xA8\xE2\x80\xA9", "x"},
      {"\xC2\x85"
       "a b"
       "\xE1\x9A\x80",
       "a b"},
      {"a \xC2\xA0 b", "a \xC2\xA0 b"},  // inner blanks stay
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero-width space is not White_Space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},  // nor is the byte-order mark
      {" caf\xC3\xA9 ", "caf\xC3\xA9"},
      {" \xFF ", "\xFF"},  // bad bytes are kept, blanks around go
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(trim_unicode(c.in)), c.out) << c.in;
}

TEST(CodePointCount, CountsScalarValuesNotBytes) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("abc"), 3u);
  EXPECT_EQ(code_point_count("caf\xC3\xA9"), 4u);
  // Four bytes and three bytes, but only two code points.
  EXPECT_EQ(code_point_count("\xF0\x9F\x8E\xB8\xE2\x82\xAC"), 2u);
}

}  // namespace
}  // namespace quav
