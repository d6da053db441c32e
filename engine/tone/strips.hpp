#pragma once
// The sampler's 64 output strips: per-strip tone chains, their states and gains, and the
// shared stereo reverb they send to. Built on a control thread, rendered on the render thread.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/tone/reverb.hpp"
#include "engine/tone/tone_chain.hpp"

namespace quav::tone {

inline constexpr std::size_t kStripCount = 64;
// Output gain applied to the reverb's input, and the reverb's stereo units' spread.
inline constexpr float kReverbInputGain = 0.015f;
inline constexpr double kStripFadeSeconds = 0.004;
inline constexpr double kToneSwapSeconds = 0.01;

struct GainRamp {
  float current = 1, target = 1, step = 0;
  std::uint32_t frames_left = 0;
  // The gain at frame i of a slice the ramp was copied at the start of.
  float at(std::size_t i) const { return i < frames_left ? current + static_cast<float>(i + 1) * step : target; }
};

struct StripState {
  enum Kind : std::uint8_t { Idle = 0, Sounding = 1, Fading = 2, Faded = 3 };
  Kind kind = Idle;
  std::uint64_t tail_left = 0;    // sounding
  std::uint32_t fade_start = 0;   // fading: offset in the slice where the fade begins
  std::uint32_t fade_left = 0;    // fading
  std::uint64_t frames_left = 0;  // faded: frames before idle
};

// The sampler channel values a strip's mix uses: 0..127 each.
struct StripChannel {
  float volume = 100, expression = 127, pan = 64;
};

struct ReverbFade {
  std::uint64_t frames_left = 0, length = 0, delay = 0;
  bool set() const { return length != 0; }
};

struct StripSet {
  std::array<std::unique_ptr<ToneChain>, kStripCount> chains;
  std::array<std::vector<float>, kStripCount> inputs;  // kStripBlock frames where a chain is
  std::array<StripState, kStripCount> states;
  std::array<GainRamp, kStripCount> gains;
  std::vector<float> send = std::vector<float>(kStripBlock);
  ReverbUnit left_unit, right_unit;
  float comb_feedback = 0.7f;
  std::uint64_t tail_length = 0, tail_left = 0;
  ReverbFade fade;
  std::uint64_t strip_input_mask = 0;  // bit c: a voice wrote into strip c this slice
  std::uint64_t reverb_send_mask = 0;  // bit c: strip c sent to the reverb since its tail last ran out
  std::uint32_t rate = 1;

  // Tone swaps: the chain being faded out of each strip, and chains done with, waiting for
  // the render thread to hand them back for freeing.
  struct Swap {
    std::unique_ptr<ToneChain> outgoing;
    std::uint32_t left = 0, length = 0;
  };
  std::array<Swap, kStripCount> swaps;
  std::array<std::unique_ptr<ToneChain>, kStripCount> retired;
  std::vector<float> swap_scratch = std::vector<float>(kStripBlock);
};

// Control thread. Entries for strip numbers of 64 and above are dropped; a later entry for the
// same strip replaces an earlier one. The reverb's size comes from the largest reverb size of
// every entry given.
std::unique_ptr<StripSet> build_strip_set(std::vector<std::pair<std::uint8_t, std::unique_ptr<ToneChain>>> entries,
                                          std::uint32_t rate);

// Render thread. Adds the strips' output for `frames` (at most kStripBlock) frames to left and
// right. Call once per slice after every voice of the slice was rendered into the strip inputs.
void render_strips(StripSet& set, const std::array<StripChannel, kStripCount>& channels, float* left, float* right,
                   std::size_t frames) noexcept;

// Render thread: a voice started on the strip's channel (a strip without a chain is left alone).
void wake_strip(StripSet& set, std::size_t strip) noexcept;

// Render thread: fades every sounding strip from `render_end` (an offset in the slice) over
// 4 ms, and the reverb with them while its tail runs.
void fade_strips(StripSet& set, std::uint32_t render_end) noexcept;
// Render thread: the same for one strip; the reverb fades only when that strip alone feeds it.
void fade_strip(StripSet& set, std::size_t strip, std::uint32_t render_end) noexcept;

// Render thread. Puts `next` (built at the set's rate) on a strip that has a chain, crossfading
// from the old chain over 10 ms so the change never clicks. Hands `next` back unchanged when it
// cannot take it now: no chain on that strip, another rate, a swap still running there, or
// the strip's previous chain not yet taken back.
std::unique_ptr<ToneChain> swap_tone(StripSet& set, std::size_t strip, std::unique_ptr<ToneChain> next) noexcept;
// Render thread: a chain a finished swap left behind, for the retire ring; null when none.
std::unique_ptr<ToneChain> take_retired_tone(StripSet& set) noexcept;

}  // namespace quav::tone
