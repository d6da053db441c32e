#pragma once
// One General-MIDI synthesizer: 16 channels, a fixed voice pool and a shared bank.
// `synth_create` runs on a control thread; every other call runs on the render thread and
// never allocates, locks or throws.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "sf2_synth/soundfont.hpp"
#include "sf2_synth/voice_collection.hpp"

namespace quav::sf2_synth {

struct SynthesizerSettings {
  std::int32_t sample_rate = 48000;
  std::size_t block_size = 64;
  std::size_t maximum_polyphony = 128;
};

enum class DataEntryTarget : std::uint8_t { None = 0, Rpn = 1, Nrpn = 2 };

struct SynthChannel {
  bool percussion = false;
  std::int32_t bank = 0;
  std::int32_t patch = 0;
  float pitch_bend = 0;  // -1 to just under 1
  float gain = 1;        // written by the engine
  std::int16_t modulation = 0, volume = 100 << 7, pan = 64 << 7, expression = 127 << 7;
  std::int16_t rpn = -1;
  std::int16_t pitch_bend_range = 2 << 7;  // semitones << 7 | cents
  std::int16_t coarse_tune = 0;
  std::int16_t fine_tune = 8192;
  DataEntryTarget data_entry = DataEntryTarget::None;
  bool hold_pedal = false;

  static SynthChannel make(int index);
  float volume_factor() const { return volume / 16383.0f; }
  float expression_factor() const { return expression / 16383.0f; }
  float pan_position() const { return 100.0f / 16383.0f * pan - 50.0f; }
  float modulation_depth() const { return 50.0f / 16383.0f * modulation; }
  float tune() const { return coarse_tune + (fine_tune - 8192) / 8192.0f; }
  float bend_range() const { return (pitch_bend_range >> 7) + 0.01f * (pitch_bend_range & 0x7F); }
  float bend() const { return bend_range() * pitch_bend; }
};

class Synthesizer {
 public:
  static constexpr float kMasterVolume = 0.5f;

  // Control thread. Checks the rate (16000..192000), block size (8..1024) and polyphony
  // (8..256) in that order, then makes every voice and buffer.
  static Result<std::unique_ptr<Synthesizer>, SynthesizerError> create(std::shared_ptr<const SoundFont> font,
                                                                       const SynthesizerSettings& settings);

  // Render thread from here on.
  // One channel message; `command` carries no channel bits. Anything that does not apply
  // (a channel outside 0..15, another command, data outside 0..127) is ignored.
  void handle_midi(int channel, int command, int data1, int data2);
  // Fades the channel's voices over `frames` (0 silences them at once); a running fade is
  // only ever shortened.
  void fade_channel(int channel, std::uint64_t frames);
  // The same fade rule over every voice of every channel.
  void fade_all_voices(std::uint64_t frames);
  // Note gain 0 for every active voice: gone at their next chunk.
  void silence_voices();
  void set_channel_gain(int channel, float gain);
  // Overwrites `frames` samples of left and right.
  void render(float* left, float* right, std::size_t frames);

  std::size_t active_voice_count() const { return voices_.active_count; }
  const SynthChannel& channel(int index) const { return channels_[static_cast<std::size_t>(index)]; }
  const VoiceCollection& voices() const { return voices_; }
  std::int32_t sample_rate() const { return sample_rate_; }
  std::size_t block_size() const { return block_size_; }
  std::size_t maximum_polyphony() const { return maximum_polyphony_; }
  const SoundFont& sound_font() const { return *font_; }
  // The preset a note on `channel` would play now.
  const SoundFontPreset& preset_for(int channel) const;

 private:
  Synthesizer() = default;
  void note_on(int channel, int key, int velocity);
  void note_off(int channel, int key);
  void control_change(int channel, int number, int value);
  std::size_t find_preset(std::int32_t id, bool& found) const;
  // A voice's chunk runs in three passes over the voices: its envelopes, LFOs and samples
  // (false when the voice has ended), then the filters side by side, then its fade and gains.
  bool begin_voice(SynthVoice& v, std::size_t n);
  void filter_voices(std::size_t n);
  void finish_voice(SynthVoice& v, std::size_t n);
  static void fade_voice(SynthVoice& v, std::uint64_t frames);

  std::array<SynthChannel, 16> channels_{};
  VoiceCollection voices_;
  std::vector<float> voice_blocks_;
  std::vector<float> block_left_, block_right_;
  // The active filters of a chunk and their blocks, padded to whole groups with a filter of
  // zeros over a spare block.
  std::vector<LowPassFilter*> group_filters_;
  std::vector<float*> group_blocks_;
  LowPassFilter idle_filter_;
  std::vector<float> idle_block_;
  std::shared_ptr<const SoundFont> font_;
  std::vector<std::pair<std::int32_t, std::size_t>> preset_lookup_;  // sorted by id
  std::size_t block_size_ = 64;
  std::size_t maximum_polyphony_ = 128;
  std::size_t default_preset_ = 0;
  std::int32_t sample_rate_ = 48000;
  std::uint64_t notes_started_ = 0;
};

// The names the engine's bank code calls.
Result<std::unique_ptr<Synthesizer>, SynthesizerError> synth_create(std::shared_ptr<const SoundFont> font,
                                                                    const SynthesizerSettings& settings);
void synth_handle_midi(Synthesizer& synth, std::int32_t channel, std::int32_t command, std::int32_t data1,
                       std::int32_t data2);
void sf2_fade_channel(Synthesizer& synth, std::int32_t channel, std::uint64_t frames);
// Outputs of unequal length are a caller error that stops the program with a message.
void synth_render_block(Synthesizer& synth, std::span<float> left, std::span<float> right);

}  // namespace quav::sf2_synth
