/*
 * Checks how personal words are gathered from names and then replaced by "…" in device names,
 * including where a word must be left alone.
 */
#include "usage/redaction.hpp"

#include <gtest/gtest.h>

namespace quav::usage {
namespace {

TEST(PersonalWords, LongestFirstWithSourceOrderOnTies) {
  // The no-break space parts words as a blank does, the hyphenated computer name stays whole, and
  // the single letter is left out. The two four-letter words tie and keep their source order.
  auto words = personal_words_from("Veda Zarev\u00a0Adudedere J", " RIRE-PC ", "anna");
  EXPECT_EQ(words, (std::vector<std::string>{"Adudedere", "RIRE-PC", "Zarev", "Veda", "anna"}));
  EXPECT_TRUE(personal_words_from("", "", "").empty());
}

// A match needs no letter or digit in front of it, but letters may follow, so the rest of a longer
// word stays behind the "…".
TEST(RedactDeviceName, ReplacesWordsThatBeginAWord) {
  auto words = personal_words_from("Veda Zarev Adudedere", "RIRE-PC", "anna");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Headset (Veda's)", "Headset (\u2026's)"},
      {"Speakers - RIRE-PC", "Speakers - \u2026"},
      {"Joanna's speakers", "Joanna's speakers"},
      {"annabelle Mic", "\u2026belle Mic"},
      {"RIRE speakers", "RIRE speakers"},
      {"\u00e9Veda", "\u00e9Veda"},  // a letter outside ASCII still joins the word
      {"2Veda", "2Veda"},
      {"Bad \xff Veda", "Bad \ufffd \u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_device_name(c.in, words), c.out) << c.in;
  EXPECT_EQ(redact_device_name("Veda", {}), "Veda");
}

}  // namespace
}  // namespace quav::usage
