#pragma once
// One sounding note and its building blocks: envelopes, LFOs and the low-pass filter.
// Everything here runs on the render thread and allocates nothing.
#include <cstddef>
#include <cstdint>

#include "sf2_synth/instrument.hpp"
#include "sf2_synth/oscillator.hpp"
#include "sf2_synth/preset.hpp"

namespace quav::sf2_synth {

enum class EnvelopeStage : std::uint8_t { Delay = 0, Attack = 1, Hold = 2, Decay = 3, Release = 4 };

struct VolumeEnvelope {
  double attack_slope = 0, decay_slope = 0, release_slope = 0;
  double attack_start = 0, hold_start = 0, decay_start = 0, release_start = 0;
  std::uint64_t processed = 0;
  std::int32_t sample_rate = 0;
  float sustain_level = 0, release_level = 0, value = 0, priority = 0;
  EnvelopeStage stage = EnvelopeStage::Delay;

  void start(std::int32_t rate, double delay, double attack, double hold, double decay, float sustain, double release);
  // False once the voice can no longer be heard.
  bool process(std::size_t n);
  void release();
};

struct ModulationEnvelope {
  double attack_slope = 0, decay_slope = 0, release_slope = 0;
  double attack_start = 0, hold_start = 0, decay_start = 0, decay_end = 0, release_end = 0;
  std::uint64_t processed = 0;
  std::int32_t sample_rate = 0;
  float sustain_level = 0, release_level = 0, value = 0;
  EnvelopeStage stage = EnvelopeStage::Delay;

  void start(std::int32_t rate, double delay, double attack, double hold, double decay, float sustain, double release);
  void process(std::size_t n);
  void release();
};

struct Lfo {
  double delay = 0, period = 0;
  std::uint64_t processed = 0;
  std::int32_t sample_rate = 0;
  float value = 0;
  bool active = false;

  void start(std::int32_t rate, double delay_seconds, double frequency);
  void process(std::size_t n);
  // Moves time on without working out `value`, for a chunk where nothing reads it.
  void skip(std::size_t n) { processed += active ? n : 0; }
};

struct LowPassFilter {
  std::int32_t sample_rate = 0;
  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  bool active = false;

  // How many active filters `process_group` runs side by side.
  static constexpr std::size_t kGroup = 8;

  void clear() { x1 = x2 = y1 = y2 = 0; }
  void set_low_pass(float cutoff, float resonance);
  void process(float* block, std::size_t n);
  // kGroup active filters over their own blocks, each sample as `process` would give it; one
  // filter alone waits on its previous output at every sample, a group fills that wait.
  static void process_group(LowPassFilter* const* filters, float* const* blocks, std::size_t n);
};

enum class VoiceState : std::uint8_t { Playing = 0, ReleaseRequested = 1, Released = 2 };

struct SynthVoice {
  float* block = nullptr;  // block-size floats owned by the synthesizer
  Lfo vib_lfo, mod_lfo;
  Oscillator oscillator;
  VolumeEnvelope vol_env;
  ModulationEnvelope mod_env;
  std::size_t chunk_length = 0;
  std::uint64_t fade_remaining = 0, fade_length = 0;
  std::uint64_t voice_length = 0, minimum_voice_length = 0;
  LowPassFilter filter;
  float previous_mix_gain_left = 0, previous_mix_gain_right = 0, current_mix_gain_left = 0, current_mix_gain_right = 0;
  std::int32_t exclusive_class = 0, channel = 0, key = 0, velocity = 0;
  float note_gain = 0;
  float cutoff = 0, resonance = 1;
  float vib_lfo_to_pitch = 0, mod_lfo_to_pitch = 0, mod_env_to_pitch = 0;
  std::int32_t mod_lfo_to_cutoff = 0, mod_env_to_cutoff = 0;
  bool dynamic_cutoff = false;
  float mod_lfo_to_volume = 0;
  bool dynamic_volume = false;
  float instrument_pan = 0;
  float smoothed_cutoff = 0;
  // The pan of the last chunk and its two factors, kept while the pan holds.
  float pan_angle = -1, pan_left = 0, pan_right = 0;
  VoiceState state = VoiceState::Playing;
  std::uint64_t note = 0;  // which note-on started the voice (0: none given)

  // Sets every field from the region pair; nothing of an earlier note remains.
  void start(const PresetRegion& preset, const InstrumentRegion& inst, const std::int16_t* samples,
             std::int32_t synth_rate, int note_channel, int note_key, int note_velocity);
  // Note off: a Playing voice waits for its release.
  void end();
  void kill() { note_gain = 0; }
  float priority() const { return note_gain < 0.001f ? 0.0f : vol_env.priority; }
  void release();
  void modulate_cutoff();
};

}  // namespace quav::sf2_synth
