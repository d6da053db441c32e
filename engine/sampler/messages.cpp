// MIDI-style channel messages (render thread): note on with its chokes and stroke
// alternation, note off with the sustain pedal, controllers and pitch bend.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/sampler/sampler.hpp"

namespace quav::sampler {

namespace {

constexpr std::array<std::uint8_t, 7> kCymbals{49, 51, 52, 53, 55, 57, 59};
constexpr std::array<std::uint8_t, 5> kHiHats{22, 26, 42, 44, 46};

template <std::size_t N>
bool in(const std::array<std::uint8_t, N>& set, std::uint8_t key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

// Matches sounding voices that carry kMidiNote. Release sounds started by end_note carry it too,
// so a note on or note off for the same channel and key reaches them as well.
bool of_note(const SamplerVoice& v, std::uint8_t channel, std::uint8_t key) {
  return v.active && v.channel == channel && v.note_id == kMidiNote && v.key == key;
}

}  // namespace

void Sampler::message(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  // Status bytes from 0xF0 up are system messages without a channel. The channel test guards the
  // indexing of channels_ in the handlers below.
  if (channel >= kChannelCount || status < 0x80 || status >= 0xF0) return;
  // Data bytes are 7-bit; a larger value from a careless sender is held to the range rather
  // than let through as an out-of-range level.
  const std::uint8_t value = std::min<std::uint8_t>(data2, 127);
  switch (status & 0xF0) {
    case 0x90:
      // In MIDI a note on with velocity 0 means note off, so it falls through to that case.
      if (value > 0) {
        note_on(channel, data1, value);
        break;
      }
      [[fallthrough]];
    case 0x80: note_off(channel, data1); break;
    case 0xB0: control_change(channel, data1, value); break;
    // data2 holds the high seven bits. 64 and 0 give 8192 - 8192 = 0, the centre; the range is
    // -8192 to 8191.
    case 0xE0: channels_[channel].pitch_bend = (std::int32_t{data2 & 0x7F} * 128 + (data1 & 0x7F)) - 8192; break;
    default: break;
  }
}

// Gives the key whose regions sound, or -1 when the kit has no sound for the key. Note on and note
// off both go through here, so they agree on which voices they mean.
int Sampler::mapped_key(std::uint8_t channel, std::uint8_t key) const {
  const SamplerInstrument* inst = channel_instrument(channel);
  if (!inst || !inst->kit) return key;
  if (key >= 128 || (*inst->kit)[key].plays != 1) return -1;
  return (*inst->kit)[key].key;
}

void Sampler::note_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
  const int mapped = mapped_key(channel, key);
  if (mapped < 0) return;
  const auto k = static_cast<std::uint8_t>(mapped);
  const SamplerInstrument* inst = channel_instrument(channel);
  const bool kit = inst && inst->is_kit();

  if (kit && in(kCymbals, k)) {
    // The earlier stroke rings on for 50 ms, then fades over 50 ms.
    const std::uint32_t d = fade_frames(0.05);
    // Voices already fading are left alone, so a fast roll does not push back the end of earlier
    // strokes.
    for (SamplerVoice& v : voices_)
      if (of_note(v, channel, k) && !v.releasing()) {
        v.release_left = v.release_length = std::max<std::uint32_t>(d, 1);
        v.release_delay = d;
      }
  } else {
    const std::uint32_t f = std::max<std::uint32_t>(fade_frames(0.03), 1);
    // In a kit, a hi-hat key also cuts voices of the other hi-hat keys on its channel, as one pair
    // of hats would.
    const bool hat = kit && in(kHiHats, k);
    for (SamplerVoice& v : voices_) {
      if (of_note(v, channel, k) ||
          (hat && v.active && v.channel == channel && v.note_id == kMidiNote && in(kHiHats, v.key)))
        release_voice(v, f);
    }
  }

  SamplerChannel& ch = channels_[channel];
  // 2 makes the next note take stroke 0. After that the stroke flips between 0 and 1, but notes
  // that arrive at the same frame_counter_ share one stroke, so a chord is struck in one
  // direction.
  if (ch.stroke_alternation == 2)
    ch.stroke_alternation = 0;
  else if (frame_counter_ != ch.last_note_on_frame)
    ch.stroke_alternation ^= 1;
  ch.last_note_on_frame = frame_counter_;

  SamplerNote n;
  n.channel = channel;
  n.key = k;
  n.note_id = kMidiNote;
  choose_region(n, velocity, ch.stroke_alternation);
}

void Sampler::note_off(std::uint8_t channel, std::uint8_t key) {
  const int mapped = mapped_key(channel, key);
  if (mapped < 0) return;
  const auto k = static_cast<std::uint8_t>(mapped);
  const bool pedal = channels_[channel].pedal_down;
  for (SamplerVoice& v : voices_) {
    if (!of_note(v, channel, k) || v.releasing()) continue;
    // With the pedal down the voice is just marked; the pedal-up in control_change releases it
    // later.
    if (pedal)
      v.sustained = 1;
    else
      note_off_voice(v);
  }
}

void Sampler::control_change(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
  SamplerChannel& ch = channels_[channel];
  switch (controller) {
    case 6:
      // Data entry sets the bend range, in semitones, while registered parameter 0,0 is selected.
      if (ch.rpn_msb == 0 && ch.rpn_lsb == 0) ch.bend_range = value;
      break;
    case 7: ch.volume = value; break;
    case 10: ch.pan = value; break;
    case 11: ch.expression = value; break;
    case 64:
      ch.pedal_down = value > 63;
      if (value <= 63) release_sustained_voices(channel, fade_frames(0.03));
      break;
    case 100: ch.rpn_lsb = value; break;
    case 101: ch.rpn_msb = value; break;
    case 120: fade_channel(channel); break;
    case 121:
      // Voices already held stay held until a pedal-up, all notes off, all sound off, stop or seek.
      ch.pitch_bend = 0;
      // 127,127 selects no parameter, so a later data entry leaves the bend range as it is.
      ch.rpn_msb = ch.rpn_lsb = 127;
      ch.expression = 127;
      ch.pedal_down = 0;
      break;
    case 123: release_channel_voices(channel, fade_frames(0.03)); break;
    default: break;
  }
}

}  // namespace quav::sampler
