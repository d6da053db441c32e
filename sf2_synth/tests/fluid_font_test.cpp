#include <gtest/gtest.h>

#include <filesystem>

#include "sf2_synth/tests/gm_pitch.hpp"

namespace quav::sf2_synth::testing {
namespace {

constexpr const char* kFluid = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

TEST(Sf2FluidFont, EveryProgramOfTheShippedGmBankPlaysInTune) {
  if (!std::filesystem::exists(kFluid)) GTEST_SKIP() << "fluid-soundfont-gm is not installed";
  auto font = sf2_read_bank_file(kFluid);
  ASSERT_TRUE(font.ok()) << to_string(font.error());
  EXPECT_GE((*font)->presets.size(), 128u);
  const std::map<int, double> detuned = {
      {0, 13.8},   {1, 14.7},   {2, 12.4},   {3, 17.2},   {5, -5.8},  {6, 6.3},   {7, 5.8},   {13, -26.7},
      {14, 7.7},   {15, 14.4},  {18, -5.8},  {19, 8.8},   {20, -5.0}, {21, 8.6},  {41, 16.2}, {42, 13.5},
      {45, 13.5},  {47, -24.0}, {50, -13.7}, {52, -9.9},  {61, 5.4},  {65, -5.6}, {69, 7.4},  {73, 9.3},
      {74, 16.4},  {76, 25.8},  {77, -8.5},  {78, 19.7},  {79, -5.2}, {81, 7.3},  {84, 5.1},  {86, -9.7},
      {88, -12.1}, {95, -8.9},  {96, -12.5}, {100, -5.6}, {102, 6.5}};
  const std::set<int> unpitched = {9,   10,  16,  43,  55,  101, 112, 113, 115, 116, 117,
                                   118, 119, 120, 121, 122, 123, 124, 125, 126, 127};
  check_gm_pitches(*font, detuned, unpitched);
}

TEST(Sf2FluidFont, ABendMovesEveryPresetByItsFullRange) {
  // Program 19 tunes its keys a semitone apart, program 120 seventeen cents and program 124
  // five: a two-semitone bend must move each of them by two semitones all the same. The last
  // two are unpitched, so what is measured is how fast each voice reads its sample over the
  // first chunk, which is the pitch a sample player plays at.
  if (!std::filesystem::exists(kFluid)) GTEST_SKIP() << "fluid-soundfont-gm is not installed";
  auto font = sf2_read_bank_file(kFluid);
  ASSERT_TRUE(font.ok()) << to_string(font.error());
  auto speeds = [&](int program, int bend_lsb, int bend_msb) {
    auto synth = make_synth(*font, 44100, 64, 64);
    synth->handle_midi(0, 0xC0, program, 0);
    synth->handle_midi(0, 0xE0, bend_lsb, bend_msb);
    synth->handle_midi(0, 0x90, 60, 100);
    render(*synth, 64);
    std::vector<double> out;
    for (std::size_t i = 0; i < synth->active_voice_count(); ++i) {
      const Oscillator& o = synth->voices().voices[i].oscillator;
      out.push_back(static_cast<double>(o.position - (std::int64_t{o.start} << 24)) / 64);
    }
    return out;
  };
  for (int program : {19, 120, 124}) {
    SCOPED_TRACE(program);
    const auto plain = speeds(program, 0, 64), bent = speeds(program, 127, 127);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(plain.size(), bent.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
      EXPECT_NEAR(cents_between(bent[i], plain[i]), 200.0 * 8191 / 8192, 0.5) << "voice " << i;
  }
}

}  // namespace
}  // namespace quav::sf2_synth::testing
