/*
 * Reads a General MIDI bank installed on the system and passes it to check_gm_pitches, with one
 * table of deviations by program number and one set of programs without a pitch.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sf2_synth/tests/gm_pitch.hpp"

namespace quav::sf2_synth::testing {
namespace {

constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

TEST(Sf2ShippedFont, EveryProgramOfTheSmallGmBankPlaysInTune) {
  // The bank is optional on a machine, so its absence skips the test instead of failing it.
  if (!std::filesystem::exists(kTimGm)) GTEST_SKIP() << "timgm6mb-soundfont is not installed";
  auto font = sf2_read_bank_file(kTimGm);
  ASSERT_TRUE(font.ok()) << to_string(font.error());
  EXPECT_GE((*font)->presets.size(), 128u);
  // Keys are program numbers counted from 0. No program stands both here and in the unpitched set.
  const std::map<int, double> detuned = {{10, 5.8},   {11, 9.4},   {15, 14.1}, {18, 6.9},  {21, -5.5}, {23, -26.9},
                                         {38, -6.1},  {50, 7.7},   {52, -8.4}, {53, 6.7},  {54, 5.4},  {56, 7.0},
                                         {61, 5.3},   {63, 6.0},   {64, 5.9},  {73, 6.7},  {82, 6.6},  {83, 6.2},
                                         {85, 7.1},   {86, -12.6}, {88, 6.0},  {91, 12.9}, {97, -6.9}, {100, 10.0},
                                         {102, -5.2}, {104, 5.3},  {110, 8.4}, {113, 6.2}, {114, 15.6}};
  const std::set<int> unpitched = {8,   9,   14,  22,  47,  55,  77,  78,  98,  101, 112, 115,
                                   116, 117, 118, 119, 120, 122, 123, 124, 125, 126, 127};
  check_gm_pitches(*font, detuned, unpitched);
}

}  // namespace
}  // namespace quav::sf2_synth::testing
