#pragma once
// The player of pack instruments: 256 voices, 64 channels and the 64 output strips. Built on a
// control thread by `new_sampler`, then owned by the render thread, where nothing here
// allocates, locks or throws.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/sampler/instrument.hpp"
#include "engine/sources.hpp"
#include "engine/tone/strips.hpp"

namespace quav::sampler {

inline constexpr std::size_t kVoiceCount = 256;
inline constexpr std::size_t kChannelCount = engine::kChannelCount;
inline constexpr std::size_t kRoundRobinSlots = 1024;
inline constexpr std::size_t kChunkFrames = 1024;
inline constexpr std::size_t kCurvePoints = 32;
// The note id of voices started by MIDI-style note ons (plucks and auditions use their index).
inline constexpr std::uint32_t kMidiNote = 0xFFFFFFFF;
// Pitch curves and vibrato are evaluated once every this many frames.
inline constexpr std::uint32_t kCurveInterval = 16;

using engine::RenderTiming;
using engine::SamplerNote;

struct SamplerVoice {
  std::array<engine::PitchPoint, kCurvePoints> curve{};
  double vibrato_start = 0, vibrato_end = 0;
  std::uint64_t curve_points = 0;
  double vibrato_clock = 0;
  double pitch_factor = 1;
  float vibrato_depth = 0;
  std::uint32_t curve_countdown = 0;
  std::uint64_t sample = 0;
  double position = 0;
  double step = 0;
  std::uint64_t serial = 0;
  std::uint64_t start_frame = 0;
  std::uint32_t note_id = kMidiNote;
  float gain = 0;
  std::uint32_t fade_in_left = 0, fade_in_length = 0;
  std::uint32_t release_left = 0, release_length = 0;  // release_length 0 = not releasing
  std::uint32_t release_delay = 0;
  std::uint32_t release_frames = 0;
  float a1 = 0, a2 = 0;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  float b0 = 1, b1 = 0, b2 = 0;
  float dry = 1, wet = 0;
  float envelope = 1, decay = 1;
  std::uint32_t loop_on = 0, loop_start = 0, loop_end = 0;
  std::uint8_t channel = 0, key = 0, string = 0, instrument = 0;
  std::uint8_t active = 0;
  std::uint8_t sustained = 0;

  bool releasing() const { return release_length != 0; }
};

struct SamplerChannel {
  engine::GainRamp gain{1, 1, 0, 0};
  std::uint64_t last_note_on_frame = 0;
  std::uint8_t stroke_alternation = 2;  // 2 = no note yet
  std::int32_t pitch_bend = 0;          // -8192..8191
  std::uint8_t rpn_msb = 127, rpn_lsb = 127;
  std::uint8_t volume = 100;
  std::uint8_t expression = 127;
  std::uint8_t pan = 64;
  std::uint8_t bend_range = 2;  // semitones
  std::uint8_t has_instrument = 0;
  std::uint8_t instrument = 0;
  std::uint8_t pedal_down = 0;
};

// (strip number, tone chain) as the sounds loader prepares them; strip n serves channel n.
using StripEntries = std::vector<std::pair<std::uint8_t, std::unique_ptr<tone::ToneChain>>>;

class Sampler final : public engine::Sampler {
 public:
  // Control thread; use `new_sampler`.
  Sampler(std::vector<std::shared_ptr<const SamplerInstrument>> instruments, StripEntries strips, std::uint32_t rate);

  std::uint32_t rate() const override { return rate_; }
  std::size_t instrument_count() const override { return instruments_.size(); }
  // Control thread, with the engine locked: stops every voice, settles the channel gains and
  // rebuilds the strips' tone chains and reverb at the new rate. A tone that fails to build
  // there leaves its strip dry.
  void set_rate(std::uint32_t rate) override;

  // Render thread from here on.
  void set_channel_table(const std::array<engine::SamplerRoute, kChannelCount>& table) override;
  bool plays_channel(std::uint8_t channel) const override;
  void set_channel_gain_now(std::uint8_t channel, float gain) override;
  void move_channel_gain(std::uint8_t channel, float gain, std::uint32_t frames) override;
  // A MIDI-style channel message: note on and off, the controllers it knows and pitch bend.
  void message(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override;
  // Fades the channel's voices and its strip over 4 ms.
  void fade_channel(std::uint8_t channel) override;
  void stop_all() override { (void)stop_sampler(); }
  void release_voices_except(std::uint8_t spared_channel, std::uint32_t fade) override;
  void choke_string(std::uint8_t channel, std::uint8_t string, std::uint32_t fade) override;
  void start_note(const SamplerNote& note, std::uint8_t velocity, std::uint8_t stroke) override {
    choose_region(note, velocity, stroke);
  }
  // Ends a pluck's or an audition note's voices with their own release and plays the
  // instrument's release sound.
  void end_note(std::uint32_t note_id, const engine::Pluck& pluck) override;
  void release_note(std::uint8_t channel, std::uint32_t note_id, std::uint32_t fade) override;
  void begin_slice() override;
  void render(float* left, float* right, std::size_t offset, std::size_t frames, const RenderTiming& timing) override {
    render_sampler(left + offset, right + offset, frames, timing, offset);
  }
  void render_strips(float* left, float* right, std::size_t frames) override;

  // Picks the region that sounds for a note and starts a voice on it.
  void choose_region(const SamplerNote& note, std::uint8_t velocity, std::uint8_t stroke);
  // Starts at most one voice on a region of an instrument.
  void start_voice(const SamplerNote& note, std::size_t instrument, std::size_t region, bool substituted, float gain);
  void release_channel_voices(std::uint8_t channel, std::uint32_t fade);
  void release_sustained_voices(std::uint8_t channel, std::uint32_t fade);
  // Releases every voice and fades every strip and the reverb over 4 ms; gives `render_end`.
  std::uint64_t stop_sampler();
  // Adds `frames` frames to left and right (already at the range's place in the slice); `base`
  // is the range's offset in the slice, where the strip inputs are written.
  void render_sampler(float* left, float* right, std::size_t frames, const RenderTiming& timing, std::size_t base);

  // Tone swaps on the render thread, as the strip set defines them.
  std::unique_ptr<tone::ToneChain> swap_tone(std::size_t strip, std::unique_ptr<tone::ToneChain> next) noexcept {
    return tone::swap_tone(*strips_, strip, std::move(next));
  }
  std::unique_ptr<tone::ToneChain> take_retired_tone() noexcept { return tone::take_retired_tone(*strips_); }

  // Views for callers and tests.
  const std::array<SamplerVoice, kVoiceCount>& voices() const { return voices_; }
  std::array<SamplerVoice, kVoiceCount>& voices() { return voices_; }
  const std::array<SamplerChannel, kChannelCount>& channels() const { return channels_; }
  const std::vector<std::shared_ptr<const SamplerInstrument>>& instruments() const { return instruments_; }
  const tone::StripSet& strips() const { return *strips_; }
  std::uint64_t frame_counter() const { return frame_counter_; }
  std::uint64_t serial() const { return serial_; }
  std::uint64_t render_end() const { return render_end_; }
  std::size_t active_voices() const;

 private:
  void note_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity);
  void note_off(std::uint8_t channel, std::uint8_t key);
  void control_change(std::uint8_t channel, std::uint8_t controller, std::uint8_t value);
  // The key a note message plays after the kit map, or -1 when the map does not play it.
  int mapped_key(std::uint8_t channel, std::uint8_t key) const;
  const SamplerInstrument* channel_instrument(std::uint8_t channel) const;
  std::uint32_t fade_frames(double seconds) const;
  void render_voice(SamplerVoice& v, float* out, std::size_t n, const RenderTiming& timing, double chunk_seconds,
                    double bend_ratio);

  std::vector<std::shared_ptr<const SamplerInstrument>> instruments_;
  std::array<SamplerVoice, kVoiceCount> voices_{};
  std::array<std::uint8_t, kRoundRobinSlots> round_robin_counters_{};
  std::vector<float> scratch_ = std::vector<float>(kChunkFrames, 0.0f);
  std::unique_ptr<tone::StripSet> strips_;
  std::uint64_t dirty_inputs_ = 0;  // strip inputs written since their last clear
  std::array<SamplerChannel, kChannelCount> channels_{};
  std::uint64_t serial_ = 0;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t render_end_ = 0;
  std::uint32_t rate_ = 1;
};

// Control thread. A rate of 0 is taken as 1. Never fails.
std::unique_ptr<Sampler> new_sampler(std::vector<std::shared_ptr<const SamplerInstrument>> instruments,
                                     StripEntries strips, std::uint32_t rate);
// Control thread, with the engine locked; nothing happens when the sampler has that rate.
void set_sampler_rate(Sampler& sampler, std::uint32_t rate);

// Releasing a voice with fade F: start a release of max(F, 1) frames, or shorten a longer
// running one while keeping its level.
void release_voice(SamplerVoice& v, std::uint32_t fade);
// A note off: the voice's own release from its current level.
void note_off_voice(SamplerVoice& v);

}  // namespace quav::sampler
