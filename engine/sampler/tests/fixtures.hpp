#pragma once
// Small instruments made in the tests, and a rig that renders a sampler slice by slice the
// way the engine does (begin, voices, strips).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/sampler/sampler.hpp"

namespace quav::sampler::testing {

// s[j] = j * step, so a voice's output tells which sample frame it read.
inline SamplerSample ramp_sample(std::size_t frames, std::uint32_t rate = 48000, int step = 1) {
  SamplerSample s;
  s.rate = rate;
  s.frames.resize(frames);
  for (std::size_t j = 0; j < frames; ++j) s.frames[j] = static_cast<std::int16_t>(static_cast<int>(j) * step);
  return s;
}

inline SamplerSample constant_sample(std::size_t frames, std::int16_t value = 16384, std::uint32_t rate = 48000) {
  SamplerSample s;
  s.rate = rate;
  s.frames.assign(frames, value);
  return s;
}

inline SamplerSample sine_sample(std::size_t frames, double period, double amplitude = 16000,
                                 std::uint32_t rate = 48000) {
  SamplerSample s;
  s.rate = rate;
  s.frames.resize(frames);
  for (std::size_t j = 0; j < frames; ++j)
    s.frames[j] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * j / period)));
  return s;
}

// A region over one sample that plays at unit gain after the sampler's 0.5 (gain 2, velocity 79
// on a full layer).
inline SamplerRegion region(std::uint64_t sample = 0, std::uint8_t center = 60) {
  SamplerRegion r;
  r.sample = sample;
  r.pitch_center = center;
  r.gain = 2;
  return r;
}

inline std::shared_ptr<const SamplerInstrument> instrument(std::vector<SamplerRegion> regions,
                                                           std::vector<SamplerSample> samples,
                                                           std::optional<KitKeyMap> kit = std::nullopt) {
  auto i = make_instrument(std::move(regions), std::move(samples), kit);
  if (!i.ok()) ADD_FAILURE() << i.error();
  return i.ok() ? *i : nullptr;
}

// A kit map in which every key plays itself.
inline KitKeyMap identity_kit() {
  KitKeyMap m{};
  for (int k = 0; k < 128; ++k) m[k] = KitKey{1, static_cast<std::uint8_t>(k)};
  return m;
}

inline SamplerNote note(std::uint8_t channel, std::uint8_t key, std::uint32_t id = kMidiNote) {
  SamplerNote n;
  n.channel = channel;
  n.key = key;
  n.note_id = id;
  return n;
}

struct Rig {
  std::unique_ptr<Sampler> sampler;
  std::vector<float> left, right;

  explicit Rig(std::vector<std::shared_ptr<const SamplerInstrument>> instruments, std::uint32_t rate = 48000,
               StripEntries strips = {})
      : sampler(new_sampler(std::move(instruments), std::move(strips), rate)) {
    // Every channel plays instrument 0 at full volume, panned hard left, so the left bus shows
    // a voice's own output.
    std::array<engine::SamplerRoute, 64> table{};
    for (auto& r : table) r = engine::SamplerRoute{true, 0};
    sampler->set_channel_table(table);
    for (std::uint8_t c = 0; c < 64; ++c) {
      sampler->message(c, 0xB0, 7, 127);
      sampler->message(c, 0xB0, 10, 0);
    }
  }

  // Renders `frames` as one slice (at most 4096) and returns the left bus.
  const std::vector<float>& slice(std::size_t frames, engine::RenderTiming timing = {}) {
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    sampler->begin_slice();
    sampler->render(left.data(), right.data(), 0, frames, timing);
    sampler->render_strips(left.data(), right.data(), frames);
    return left;
  }

  // Renders `frames` in slices of `slice_frames` and returns the whole left output.
  std::vector<float> run(std::size_t frames, std::size_t slice_frames = 512) { return run(frames, {}, slice_frames); }
  std::vector<float> run(std::size_t frames, engine::RenderTiming timing, std::size_t slice_frames = 512) {
    std::vector<float> out;
    out.reserve(frames);
    while (out.size() < frames) {
      const auto& l = slice(std::min(slice_frames, frames - out.size()), timing);
      out.insert(out.end(), l.begin(), l.end());
    }
    return out;
  }

  const SamplerVoice* voice_of(std::uint8_t key) const {
    for (const SamplerVoice& v : sampler->voices())
      if (v.active && v.key == key) return &v;
    return nullptr;
  }
  std::size_t active() const { return sampler->active_voices(); }
};

}  // namespace quav::sampler::testing
