#pragma once
// Plays one note on every melodic program of a General-MIDI bank and measures its pitch.
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sf2_synth/tests/test_support.hpp"

namespace quav::sf2_synth::testing {

struct ProgramPitch {
  int program = 0;
  std::string preset;
  double cents = 0;  // from the nearest octave of the note; NAN when no pitch was found
  double level = 0;  // RMS of the measured stretch
};

inline std::vector<ProgramPitch> measure_programs(std::shared_ptr<const SoundFont> font, int key,
                                                  double start_seconds = 0.25) {
  constexpr int kRate = 44100;
  const double expected = 440.0 * std::exp2((key - 69) / 12.0);
  std::vector<ProgramPitch> out;
  auto synth = make_synth(font, kRate, 64, 64);
  for (int p = 0; p < 128; ++p) {
    synth->handle_midi(0, 0xC0, p, 0);
    synth->handle_midi(0, 0x90, key, 100);
    const auto skip = static_cast<std::size_t>(start_seconds * kRate);
    Stereo s = render(*synth, skip + 8192);
    std::vector<float> mono(s.left.begin() + static_cast<std::ptrdiff_t>(skip), s.left.end());
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] += s.right[skip + i];
    ProgramPitch r;
    r.program = p;
    r.preset = synth->preset_for(0).name;
    r.level = rms(mono);
    const double f = measure_frequency(mono, kRate, expected / 2.2, expected * 2.2, 4096);
    if (f > 0) {
      const double c = std::fmod(cents_between(f, expected) + 1200 * 10 + 600, 1200.0) - 600;
      r.cents = c;
    } else {
      r.cents = NAN;
    }
    out.push_back(r);
    synth->handle_midi(0, 0xB0, 120, 0);
    render(*synth, 4096);
  }
  return out;
}

// Checks every melodic program of a General-MIDI bank at middle C. Most must sound within
// 6 cents of the note. Some presets of a bank are tuned off the note on purpose (detuned
// layers, stretched piano tuning) or measure so because of their partials: for those the
// table holds the offset an independent SoundFont player measured with the same detector,
// and ours must be within 4 cents of it. Unpitched and inharmonic programs (bells, drums,
// sound effects) must only play without fault.
inline void check_gm_pitches(std::shared_ptr<const SoundFont> font, const std::map<int, double>& detuned,
                             const std::set<int>& unpitched) {
  for (const ProgramPitch& r : measure_programs(std::move(font), 60)) {
    SCOPED_TRACE(std::to_string(r.program) + " " + r.preset);
    ASSERT_TRUE(std::isfinite(r.level));
    if (unpitched.count(r.program)) continue;
    EXPECT_GT(r.level, 1e-3);
    const auto off = detuned.find(r.program);
    ASSERT_FALSE(std::isnan(r.cents)) << "no pitch found";
    if (off != detuned.end())
      EXPECT_NEAR(r.cents, off->second, 4.0);
    else
      EXPECT_NEAR(r.cents, 0.0, 6.0);
  }
}

}  // namespace quav::sf2_synth::testing
