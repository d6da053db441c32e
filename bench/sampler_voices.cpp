// The sampler's cost per voice per frame with its pool full (256 looping voices on 16
// directly mixed channels, fractional pitches), beside a bare loop that mixes the same samples
// with the same cubic read, loop wrap, gain and pan and nothing else.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "engine/sampler/sampler.hpp"

using namespace quav::sampler;

namespace {

constexpr std::size_t kFrames = 48000 * 2;  // rendered per iteration
constexpr std::size_t kSlice = 512;
constexpr std::size_t kSamples = 8;
constexpr std::size_t kSampleFrames = 96000;

// Eight sines at multiples of 82.4 Hz, each about 2.18 s long and fading to roughly 0.11 of its
// start. The peak of 12000 stays well inside the 16-bit range.
std::vector<SamplerSample> samples() {
  std::vector<SamplerSample> out;
  for (std::size_t k = 0; k < kSamples; ++k) {
    SamplerSample s;
    s.rate = 44100;
    s.frames.resize(kSampleFrames);
    for (std::size_t j = 0; j < kSampleFrames; ++j) {
      const double t = static_cast<double>(j) / 44100;
      const double f = 82.4 * (k + 1);
      s.frames[j] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * f * t) * std::exp(-t));
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Each sample covers eight keys: sample 0 has keys 40 to 47 centred on 44, sample 7 has 96 to 103
// centred on 100. The loop keeps 1000 frames clear at both ends of the sample, room that the bare
// mix's four-point read relies on.
std::shared_ptr<const SamplerInstrument> looping_instrument() {
  std::vector<SamplerRegion> regions;
  for (std::size_t k = 0; k < kSamples; ++k) {
    SamplerRegion r;
    r.sample = k;
    r.key_lo = static_cast<std::uint8_t>(40 + 8 * k);
    r.key_hi = static_cast<std::uint8_t>(47 + 8 * k);
    r.pitch_center = static_cast<std::uint8_t>(44 + 8 * k);
    r.loop_on = 1;
    r.loop_start = 1000;
    r.loop_end = kSampleFrames - 1000;
    regions.push_back(r);
  }
  return *make_instrument(regions, samples());
}

// 7 and 64 share no factor, so any 64 consecutive voices get 64 different keys, all within the
// instrument's 40 to 103. Voice 10, for example, gets 40 + 70 % 64 = 46.
std::uint8_t key_of(std::size_t voice) { return static_cast<std::uint8_t>(40 + (voice * 7) % 64); }

void BM_Sampler256Voices(benchmark::State& st) {
  auto sampler = new_sampler({looping_instrument()}, {}, 48000);
  std::array<quav::engine::SamplerRoute, 64> table{};
  for (auto& r : table) r = {true, 0};
  sampler->set_channel_table(table);
  // The voices start once, outside the timed loop, and must go on sounding through every
  // iteration; the loop in each region is there for that.
  for (std::size_t v = 0; v < kVoiceCount; ++v) {
    SamplerNote n;
    n.channel = static_cast<std::uint8_t>(v % 16);
    n.key = key_of(v);
    n.note_id = static_cast<std::uint32_t>(v);
    sampler->choose_region(n, 90, 0);
  }
  std::vector<float> l(kSlice), r(kSlice);
  double seconds = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < kFrames; done += kSlice) {
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      sampler->begin_slice();
      sampler->render(l.data(), r.data(), 0, kSlice, {});
      sampler->render_strips(l.data(), r.data(), kSlice);
      benchmark::DoNotOptimize(l.data());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The figures divide by the full voice count, so a voice that had ended would make the cost look
  // lower than it is.
  if (sampler->active_voices() != kVoiceCount) st.SkipWithError("voices ended");
  // At one second per iteration, 256 voices over 96000 frames would come to about 40.7 ns.
  st.counters["ns_per_voice_frame"] = seconds * 1e9 / (static_cast<double>(st.iterations()) * kFrames * kVoiceCount);
  // An iteration stands for 96000 / 48000 = 2 s of sound, so one taking 0.1 s would give a factor
  // of 20.
  st.counters["realtime_factor"] = (kFrames / 48000.0) * static_cast<double>(st.iterations()) / seconds;
}
BENCHMARK(BM_Sampler256Voices)->Unit(benchmark::kMillisecond)->Iterations(5);

// The direct form: the same samples, positions and steps in a bare per-voice loop.
void BM_BareMix256Voices(benchmark::State& st) {
  // Must outlive the voices, which hold bare pointers into its samples.
  const auto inst = looping_instrument();
  struct Bare {
    const std::int16_t* s;
    std::size_t len;
    double pos, step, loop_start, loop_end;
    float gain;
    std::size_t channel;
  };
  std::vector<Bare> voices;
  for (std::size_t v = 0; v < kVoiceCount; ++v) {
    const std::uint8_t key = key_of(v);
    // Inverts the key layout of looping_instrument: key 46 gives 6 / 8 = 0 and key 103 gives 63 /
    // 8 = 7. A change to the regions there has to be matched here.
    const std::size_t k = (key - 40) / 8;
    const SamplerRegion& r = inst->regions[k];
    const auto& smp = inst->samples[k];
    // Reading starts at 1.0 because the cubic also needs the frame before. The step joins the rate
    // change to the pitch: key 47 on centre 44 gives 0.91875 * 2^(3/12), about 1.093 sample frames
    // per output frame.
    voices.push_back({smp.frames.data(), smp.frames.size(), 1.0,
                      44100.0 / 48000 * std::pow(2.0, (key - r.pitch_center) / 12.0), double(r.loop_start),
                      double(r.loop_end), 0.5f, v % 16});
  }
  std::vector<float> mono(kSlice), l(kSlice), r(kSlice);
  // Equal-power pan at position 64 of 127: about 0.703 left and 0.712 right, whose squares add up
  // to 1.
  const float lg = std::cos(64.0f / 127 * std::numbers::pi_v<float> / 2),
              rg = std::sin(64.0f / 127 * std::numbers::pi_v<float> / 2);
  double seconds = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < kFrames; done += kSlice) {
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      // A channel's voices are summed in mono first, so the pan is applied once per channel
      // instead of once per voice.
      for (std::size_t c = 0; c < 16; ++c) {
        std::fill(mono.begin(), mono.end(), 0.0f);
        // Taken by reference so that each position carries on into the next slice and iteration.
        for (Bare& v : voices) {
          if (v.channel != c) continue;
          for (std::size_t i = 0; i < kSlice; ++i) {
            // The position stays from 1 up to just below 95000, so j - 1 is at least 0 and j + 2
            // at most 95001, inside the 96000 frames. That is why the read needs no bounds check.
            const auto j = static_cast<std::size_t>(v.pos);
            const float s0 = v.s[j - 1], s1 = v.s[j], s2 = v.s[j + 1], s3 = v.s[j + 2];
            const float f = static_cast<float>(v.pos - static_cast<double>(j));
            const float y =
                s1 + f / 2 * (s2 - s0 + f * (2 * s0 - 5 * s1 + 4 * s2 - s3 + f * (3 * (s1 - s2) + s3 - s0)));
            // Brings 16-bit values into the range -1 to 1 before the gain.
            mono[i] += y * (1.0f / 32768) * v.gain;
            v.pos += v.step;
            // Subtracting the loop length keeps the fraction, so 95000.3 becomes 1000.3. One
            // subtraction is enough because a step is under 2 frames and the loop is 94000 long.
            if (v.pos >= v.loop_end) v.pos -= v.loop_end - v.loop_start;
          }
        }
        for (std::size_t i = 0; i < kSlice; ++i) {
          l[i] += lg * mono[i];
          r[i] += rg * mono[i];
        }
      }
      benchmark::DoNotOptimize(l.data());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  st.counters["ns_per_voice_frame"] = seconds * 1e9 / (static_cast<double>(st.iterations()) * kFrames * kVoiceCount);
  st.counters["realtime_factor"] = (kFrames / 48000.0) * static_cast<double>(st.iterations()) / seconds;
}
BENCHMARK(BM_BareMix256Voices)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
