// The lower case the stores compare names in.
#include "library/text.hpp"

#include <gtest/gtest.h>

namespace quav::library {
namespace {

TEST(UnicodeLowercase, FoldsFullUnicodeInTheRootLocale) {
  struct Case {
    const char* text;
    const char* lowered;
  } cases[] = {
      {"Standard E", "standard e"},
      {"", ""},
      {"\u00C4RGER", "\u00E4rger"},
      {"\u1E9E", "\u00DF"},                 // capital sharp s
      {"\u0130stanbul", "i\u0307stanbul"},  // dotted capital I keeps its dot as a combining mark
      {"IRMAK", "irmak"},                   // no Turkish dotless i: the root locale, not the user's
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // a word-final sigma
      {"bad \xff", "bad \xef\xbf\xbd"},                          // a byte that is no UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lowercase(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace quav::library
