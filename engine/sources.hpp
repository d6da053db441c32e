#pragma once
// The sound sources the engine drives on the audio thread, as interfaces the
// General-MIDI synthesizer and the sampler implement, plus the gain ramp they share.
// Every virtual called from the render thread must not allocate, lock or throw.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "engine/channels.hpp"

namespace quav::engine {

struct Pluck;

// A linear gain ramp; `set` with 0 frames jumps.
struct GainRamp {
  float current = 1, target = 1, step = 0;
  std::uint32_t left = 0;

  void set(float to, std::uint32_t frames) {
    target = to;
    if (frames == 0) {
      current = to;
      step = 0;
      left = 0;
    } else {
      step = (to - current) / static_cast<float>(frames);
      left = frames;
    }
  }
  void settle() {
    current = target;
    step = 0;
    left = 0;
  }
  // Value at frame i (0-based) of a stretch beginning now.
  float at(std::size_t i) const { return i < left ? current + static_cast<float>(i + 1) * step : target; }
  void advance(std::size_t n) {
    if (left <= n) {
      current = target;
      step = 0;
      left = 0;
    } else {
      current += step * static_cast<float>(n);
      left -= static_cast<std::uint32_t>(n);
    }
  }
};

// Rounds r x seconds to whole frames, halves away from zero.
std::uint32_t rate_frames(double rate, double seconds);

// One General-MIDI synthesizer of `kSynthChannels` channels.
class GmSynthesizer {
 public:
  virtual ~GmSynthesizer() = default;
  // Audio thread: one channel message; status carries no channel bits.
  virtual void midi(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) = 0;
  virtual void set_channel_gain(std::uint8_t channel, float gain) = 0;
  // Fades every voice of one channel over `frames` (0 stops them at once).
  virtual void fade_channel(std::uint8_t channel, std::uint32_t frames) = 0;
  // The voice fade rule over every voice: start a fade of `frames`, or shorten a longer
  // running one; 0 stops every voice at once.
  virtual void fade_all_voices(std::uint32_t frames) = 0;
  // Gives every active voice note gain 0.
  virtual void silence_voices() = 0;
  // Renders `frames` (at most 1024) into left and right, replacing their content.
  virtual void render(float* left, float* right, std::size_t frames) = 0;
  virtual std::size_t active_voices() const = 0;
};

// Control thread: makes one synthesizer for a rate; the bank keeps the maker so it can
// rebuild itself for another rate.
using SynthesizerMaker = std::function<Result<std::unique_ptr<GmSynthesizer>>(std::uint32_t rate)>;

struct GmBank {
  std::vector<std::unique_ptr<GmSynthesizer>> synthesizers;
  std::vector<float> left_scratch = std::vector<float>(1024, 0.0f);
  std::vector<float> right_scratch = std::vector<float>(1024, 0.0f);
  std::shared_ptr<const SynthesizerMaker> sound_font;
  std::array<GainRamp, kChannelCount> channel_gains{};
  std::uint32_t rate = 0;

  // The synthesizer that plays `channel`, or null past the last one.
  GmSynthesizer* synthesizer_for(std::size_t channel) const {
    const std::size_t n = synthesizer_of(channel);
    return n < synthesizers.size() ? synthesizers[n].get() : nullptr;
  }
};

// Control thread: `kSynthesizerCount` synthesizers at `rate`, or the first maker's error.
Result<std::unique_ptr<GmBank>> create_gm_bank(std::shared_ptr<const SynthesizerMaker> maker, std::uint32_t rate);

struct SamplerRoute {
  bool plays = false;
  std::uint8_t slot = 0;
};

struct PitchPoint {
  double seconds = 0;
  float cents = 0;
};

struct SamplerNote {
  std::array<PitchPoint, 32> curve{};
  std::uint32_t curve_points = 0;
  double vibrato_start = 0, vibrato_end = 0, vibrato_clock = 0;
  double pitch_factor = 1;
  float vibrato_depth = 0;
  float gain = 1;
  std::uint32_t note_id = 0xFFFFFFFF;
  std::uint8_t channel = 0, key = 0, string = 0, technique = 0, cue = 0, letRing = 0;
};

// What a sampler needs to know of the piece clock for pitch curves.
struct RenderTiming {
  bool playing = false;
  double score_seconds = 0;      // at the range start
  double seconds_per_frame = 0;  // playing scale / piece rate
};

// The player of pack instruments (and of the drum kit).
class Sampler {
 public:
  virtual ~Sampler() = default;
  virtual std::uint32_t rate() const = 0;
  virtual std::size_t instrument_count() const = 0;
  // Control thread: moves the sampler to another rate.
  virtual void set_rate(std::uint32_t rate) = 0;

  // Audio thread from here on.
  virtual void set_channel_table(const std::array<SamplerRoute, kChannelCount>& table) = 0;
  virtual bool plays_channel(std::uint8_t channel) const = 0;
  virtual void set_channel_gain_now(std::uint8_t channel, float gain) = 0;
  virtual void move_channel_gain(std::uint8_t channel, float gain, std::uint32_t frames) = 0;
  virtual void message(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) = 0;
  virtual void fade_channel(std::uint8_t channel) = 0;
  virtual void stop_all() = 0;
  // Releases every voice not on `spared_channel` with this fade (a running release is only shortened).
  virtual void release_voices_except(std::uint8_t spared_channel, std::uint32_t fade) = 0;
  // Fades voices on (channel, string) started by plucks or auditions, not held, not
  // releasing, and not started at the current frame.
  virtual void choke_string(std::uint8_t channel, std::uint8_t string, std::uint32_t fade) = 0;
  virtual void start_note(const SamplerNote& note, std::uint8_t velocity, std::uint8_t stroke) = 0;
  virtual void end_note(std::uint32_t note_id, const Pluck& pluck) = 0;
  // Releases the voices of one note over `fade` frames without a release sound.
  virtual void release_note(std::uint8_t channel, std::uint32_t note_id, std::uint32_t fade) = 0;
  virtual void begin_slice() = 0;
  // Adds `frames` frames to left and right from `offset` within the slice.
  virtual void render(float* left, float* right, std::size_t offset, std::size_t frames,
                      const RenderTiming& timing) = 0;
  virtual void render_strips(float* left, float* right, std::size_t frames) = 0;
};

struct AuditionEvent {
  double time = 0;     // ms
  double release = 0;  // ms
  std::uint32_t index = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;  // 0 = note off
  std::uint8_t string = 0;
};

struct Audition {
  std::array<AuditionEvent, 128> events{};
  std::uint64_t count = 0;
  std::uint64_t cursor = 0;
  double start_frame = 0;
  double frames_per_ms = 0;
  std::uint8_t on_sampler = 0;
  std::uint8_t slot_or_program = 0;
};

}  // namespace quav::engine
