/*
 * Plays a bank: MIDI messages change channel state and start or end voices, and render mixes the
 * active voices into two output buffers. Rendering goes in chunks of at most one block. For each
 * chunk the voices are advanced and their samples made, then filtered in groups, then given fade
 * and gains, and last summed with a gain ramp. The voice list and the sixteen channels are shared
 * by both sides without any lock here, so calls on one synthesizer must not overlap. A voice
 * leaves the list at the start of a chunk, when it reports its end.
 */
#include "sf2_synth/synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace quav::sf2_synth {
namespace {

// As a linear gain this is -60 dB. It is used both for gains and for the difference between two
// gains.
constexpr float kInaudible = 0.001f;

// The bank goes above the lower 16 bits, so ids sort by bank first and then by patch. Bank 128
// with patch 0 gives 8,388,608.
std::int32_t preset_id(std::int32_t bank, std::int32_t patch) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bank) << 16 | static_cast<std::uint32_t>(patch));
}

// How one side's gain moves over a chunk: from `from` by `step` a sample; a change too small
// to hear is taken at once.
struct Ramp {
  // From 0 to 0.5 over 64 samples the step is 0.0078125 and the last sample gets 0.4921875; the
  // target itself is where the next chunk begins.
  float from, step;
  // False only when both ends are too quiet to hear; a fade in or out still counts as audible.
  bool audible;
  Ramp(float g0, float g1, std::size_t n)
      : from(std::fabs(g1 - g0) < kInaudible ? g1 : g0),
        step(std::fabs(g1 - g0) < kInaudible ? 0.0f : (g1 - g0) / static_cast<float>(n)),
        audible(!(g0 < kInaudible && g1 < kInaudible)) {}
  // With an int index the gains vectorise; a flat ramp adds 0 * t and keeps its gain exactly.
  float at(int t) const { return from + static_cast<float>(t) * step; }
};

// Adds the voice's block into both sides, each ramping over the chunk. The sides and the
// block are distinct buffers; four samples go at a time, each computed as `Ramp::at` does.
void mix_voice(float* left, float* right, const float* s, std::size_t n, Ramp l, Ramp r) {
  if (!l.audible && !r.audible) return;
  const int count = static_cast<int>(n);
  int t = 0;
#if defined(__SSE2__)
  const __m128 lf = _mm_set1_ps(l.from), ls = _mm_set1_ps(l.step), rf = _mm_set1_ps(r.from), rs = _mm_set1_ps(r.step),
               four = _mm_set1_ps(4.0f);
  // Holds the sample numbers of the four lanes. The gain is computed from them anew each time
  // instead of being summed up, so no rounding error builds up over the chunk.
  __m128 index = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  for (; t + 4 <= count; t += 4) {
    const __m128 x = _mm_loadu_ps(s + t);
    if (l.audible)
      _mm_storeu_ps(left + t, _mm_add_ps(_mm_loadu_ps(left + t), _mm_mul_ps(_mm_add_ps(lf, _mm_mul_ps(index, ls)), x)));
    if (r.audible)
      _mm_storeu_ps(right + t,
                    _mm_add_ps(_mm_loadu_ps(right + t), _mm_mul_ps(_mm_add_ps(rf, _mm_mul_ps(index, rs)), x)));
    index = _mm_add_ps(index, four);
  }
#endif
  // Takes what the groups of four left over, for 10 samples the last two, or the whole chunk where
  // SSE2 is missing.
  for (; t < count; ++t) {
    if (l.audible) left[t] += l.at(t) * s[t];
    if (r.audible) right[t] += r.at(t) * s[t];
  }
}

// Controllers are 14 bits wide and arrive as two halves of 7 bits. Each helper replaces one half
// and keeps the other: an upper half of 100 alone makes 12,800.
std::int16_t set_msb(std::int16_t v, int msb) { return static_cast<std::int16_t>((v & 0x7F) | msb << 7); }
std::int16_t set_lsb(std::int16_t v, int lsb) { return static_cast<std::int16_t>((v & ~0x7F) | lsb); }

}  // namespace

// Channel 9, counted from zero, is the percussion channel and starts in bank 128.
SynthChannel SynthChannel::make(int index) {
  SynthChannel c;
  c.percussion = index == 9;
  c.bank = index == 9 ? 128 : 0;
  return c;
}

// Checks the settings before anything is allocated, then builds the preset table and all buffers
// at their full size. The font must not be null, as its presets are read here.
Result<std::unique_ptr<Synthesizer>, SynthesizerError> Synthesizer::create(std::shared_ptr<const SoundFont> font,
                                                                           const SynthesizerSettings& s) {
  if (s.sample_rate < 16000 || s.sample_rate > 192000)
    return Err{SynthesizerError{SynthesizerErrorKind::SampleRateOutOfRange, s.sample_rate}};
  if (s.block_size < 8 || s.block_size > 1024)
    return Err{SynthesizerError{SynthesizerErrorKind::BlockSizeOutOfRange, static_cast<std::int64_t>(s.block_size)}};
  if (s.maximum_polyphony < 8 || s.maximum_polyphony > 256)
    return Err{SynthesizerError{SynthesizerErrorKind::MaximumPolyphonyOutOfRange,
                                static_cast<std::int64_t>(s.maximum_polyphony)}};
  std::unique_ptr<Synthesizer> synth(new Synthesizer());
  Synthesizer& y = *synth;
  y.font_ = std::move(font);
  y.sample_rate_ = s.sample_rate;
  y.block_size_ = s.block_size;
  y.maximum_polyphony_ = s.maximum_polyphony;

  // A later preset with the same id replaces the earlier one; the default is the smallest
  // id, the first of equals.
  const auto& presets = y.font_->presets;
  std::vector<std::pair<std::int32_t, std::size_t>> lookup;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const std::int32_t id = preset_id(presets[i].bank, presets[i].patch);
    lookup.emplace_back(id, i);
    if (id < preset_id(presets[y.default_preset_].bank, presets[y.default_preset_].patch)) y.default_preset_ = i;
  }
  // Stability matters: equal ids stay in file order, so the last of each run is the latest preset,
  // and the loop below keeps just that one. For ids 0, 5, 5 the second 5 stays.
  std::stable_sort(lookup.begin(), lookup.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < lookup.size(); ++i)
    if (i + 1 == lookup.size() || lookup[i + 1].first != lookup[i].first) y.preset_lookup_.push_back(lookup[i]);

  for (int c = 0; c < 16; ++c) y.channels_[static_cast<std::size_t>(c)] = SynthChannel::make(c);

  // One array holds the blocks of all voices, and each voice points at its own slice. It must not
  // be resized afterwards, or those pointers would dangle.
  y.voice_blocks_.assign(s.maximum_polyphony * s.block_size, 0.0f);
  y.voices_.voices.resize(s.maximum_polyphony);
  for (std::size_t i = 0; i < s.maximum_polyphony; ++i) {
    y.voices_.voices[i].block = y.voice_blocks_.data() + i * s.block_size;
    // 2 ms in samples, 88 at a rate of 44,100. begin_voice holds back a release until then, so
    // that even a very short note is heard.
    y.voices_.voices[i].minimum_voice_length = static_cast<std::uint64_t>(s.sample_rate / 500);
  }
  // The extra room takes the idle entries that filter_voices adds to fill its last group.
  y.group_filters_.resize(s.maximum_polyphony + LowPassFilter::kGroup);
  y.group_blocks_.resize(s.maximum_polyphony + LowPassFilter::kGroup);
  y.idle_block_.assign(s.block_size, 0.0f);
  y.block_left_.assign(s.block_size, 0.0f);
  y.block_right_.assign(s.block_size, 0.0f);
  return synth;
}

// Needs preset_lookup_ sorted by id. Callers have to look at `found`, as the 0 returned on failure
// is also a real preset index.
std::size_t Synthesizer::find_preset(std::int32_t id, bool& found) const {
  const auto it = std::lower_bound(preset_lookup_.begin(), preset_lookup_.end(), id,
                                   [](const auto& entry, std::int32_t v) { return entry.first < v; });
  found = it != preset_lookup_.end() && it->first == id;
  return found ? it->second : 0;
}

// Tries the exact id, then the same patch in bank 0, or patch 0 of bank 128 for banks from 128 up,
// and at last the default preset. The font must have at least one preset, which note_on checks.
const SoundFontPreset& Synthesizer::preset_for(int channel) const {
  const SynthChannel& c = channels_[static_cast<std::size_t>(channel)];
  bool found = false;
  std::size_t index = find_preset(preset_id(c.bank, c.patch), found);
  if (!found) index = find_preset(c.bank < 128 ? preset_id(0, c.patch) : preset_id(128, 0), found);
  if (!found) index = default_preset_;
  return font_->presets[index];
}

void Synthesizer::handle_midi(int channel, int command, int data1, int data2) {
  // Keeps every later use of the channel as an array index in range; messages with bad values are
  // dropped silently.
  if (channel < 0 || channel > 15) return;
  if (data1 < 0 || data1 > 127 || data2 < 0 || data2 > 127) return;
  switch (command) {
    case 0x80: note_off(channel, data1); break;
    case 0x90:
      if (data2 == 0)
        note_off(channel, data1);
      else
        note_on(channel, data1, data2);
      break;
    case 0xB0: control_change(channel, data1, data2); break;
    case 0xC0: channels_[static_cast<std::size_t>(channel)].patch = data1; break;
    // The first byte is the lower half. Bytes 0 and 64 make 8192, which is no bend; 0 and 0 give
    // -1, and 127 and 127 give just under 1.
    case 0xE0:
      channels_[static_cast<std::size_t>(channel)].pitch_bend =
          static_cast<float>((data1 | data2 << 7) - 8192) / 8192.0f;
      break;
    default: break;
  }
}

// One key can start several voices: one for each instrument region that matches inside each
// matching preset region.
void Synthesizer::note_on(int channel, int key, int velocity) {
  if (font_->presets.empty()) return;
  const SoundFontPreset& preset = preset_for(channel);
  const std::int16_t* samples = font_->sample_data.data();
  // One number for all the voices of this note, so that request can tell them from those of other
  // notes.
  const std::uint64_t note = ++notes_started_;
  for (const PresetRegion& pr : preset.regions) {
    if (!pr.contains(key, velocity)) continue;
    const SoundFontInstrument& inst = font_->instruments[pr.instrument];
    for (const InstrumentRegion& ir : inst.regions) {
      if (!ir.contains(key, velocity)) continue;
      SynthVoice& v = voices_.request(ir, channel, note);
      v.start(pr, ir, samples, sample_rate_, channel, key, velocity);
    }
  }
}

// Nothing is removed here; an ended voice sounds on until begin_voice reports that it is over.
void Synthesizer::note_off(int channel, int key) {
  for (std::size_t i = 0; i < voices_.active_count; ++i) {
    SynthVoice& v = voices_.voices[i];
    if (v.channel == channel && v.key == key) v.end();
  }
}

void Synthesizer::control_change(int channel, int number, int value) {
  SynthChannel& c = channels_[static_cast<std::size_t>(channel)];
  switch (number) {
    // Percussion channels stay in the banks from 128 up, whatever value is sent.
    case 0: c.bank = c.percussion ? value + 128 : value; break;
    case 1: c.modulation = set_msb(c.modulation, value); break;
    case 33: c.modulation = set_lsb(c.modulation, value); break;
    case 6:
      // Data entry counts only while a registered parameter was the last one selected; after
      // controllers 98 or 99 it is ignored.
      if (c.data_entry != DataEntryTarget::Rpn) break;
      if (c.rpn == 0)
        c.pitch_bend_range = set_msb(c.pitch_bend_range, value);
      else if (c.rpn == 1)
        c.fine_tune = set_msb(c.fine_tune, value);
      else if (c.rpn == 2)
        c.coarse_tune = static_cast<std::int16_t>(value - 64);
      break;
    case 38:
      if (c.data_entry != DataEntryTarget::Rpn) break;
      if (c.rpn == 0)
        c.pitch_bend_range = set_lsb(c.pitch_bend_range, value);
      else if (c.rpn == 1)
        c.fine_tune = set_lsb(c.fine_tune, value);
      break;
    case 7: c.volume = set_msb(c.volume, value); break;
    case 39: c.volume = set_lsb(c.volume, value); break;
    case 10: c.pan = set_msb(c.pan, value); break;
    case 42: c.pan = set_lsb(c.pan, value); break;
    case 11: c.expression = set_msb(c.expression, value); break;
    case 43: c.expression = set_lsb(c.expression, value); break;
    case 64: c.hold_pedal = value > 63; break;
    case 98:
    case 99: c.data_entry = DataEntryTarget::Nrpn; break;
    case 100:
      c.rpn = set_lsb(c.rpn, value);
      c.data_entry = DataEntryTarget::Rpn;
      break;
    case 101:
      c.rpn = set_msb(c.rpn, value);
      c.data_entry = DataEntryTarget::Rpn;
      break;
    // Fades over 30 ms instead of cutting off, which is 1,440 samples at a rate of 48,000.
    case 120: fade_channel(channel, static_cast<std::uint64_t>(sample_rate_ * 0.03)); break;
    // Volume, pan, bank, patch and the tuning values are left as they are.
    case 121:
      c.modulation = 0;
      c.expression = 127 << 7;
      // Matches no parameter until both halves are sent: controller 101 with 0 turns -1 into 127,
      // and controller 100 with 0 then makes it 0.
      c.rpn = -1;
      c.hold_pedal = false;
      c.pitch_bend = 0;
      break;
    case 123:
      for (std::size_t i = 0; i < voices_.active_count; ++i)
        if (voices_.voices[i].channel == channel) voices_.voices[i].end();
      break;
    default: break;
  }
}

// Starts a fade or shortens a running one; a request that would end no sooner than the present
// fade changes nothing. Zero frames end the voice at once.
void Synthesizer::fade_voice(SynthVoice& v, std::uint64_t frames) {
  if (frames == 0) {
    v.kill();
  } else if (v.fade_length == 0) {
    v.fade_remaining = v.fade_length = frames;
  } else if (frames < v.fade_remaining) {
    // Keeps the present fade gain and reaches silence within `frames`.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(frames) * v.fade_length;
    // Scales the length so that remaining / length stays the same. With 50 of 100 left, a new fade
    // of 10 gets a length of 20, and the gain stays 0.5. Rounding up means the gain can't rise,
    // the product is taken in 128 bits so it can't overflow, and the divisor is above `frames` and
    // so not zero.
    v.fade_length = static_cast<std::uint64_t>((scaled + v.fade_remaining - 1) / v.fade_remaining);
    v.fade_remaining = frames;
  }
}

void Synthesizer::fade_channel(int channel, std::uint64_t frames) {
  for (std::size_t i = 0; i < voices_.active_count; ++i)
    if (voices_.voices[i].channel == channel) fade_voice(voices_.voices[i], frames);
}

void Synthesizer::fade_all_voices(std::uint64_t frames) {
  for (std::size_t i = 0; i < voices_.active_count; ++i) fade_voice(voices_.voices[i], frames);
}

void Synthesizer::silence_voices() {
  for (std::size_t i = 0; i < voices_.active_count; ++i) voices_.voices[i].kill();
}

void Synthesizer::set_channel_gain(int channel, float gain) {
  if (channel >= 0 && channel < 16) channels_[static_cast<std::size_t>(channel)].gain = gain;
}

// Advances one voice by n samples and fills its block. False means the voice is over, and render
// then removes it before any filtering or mixing.
bool Synthesizer::begin_voice(SynthVoice& v, std::size_t n) {
  const SynthChannel& c = channels_[static_cast<std::size_t>(v.channel)];
  v.chunk_length = n;
  // The fade ran out during the last chunk, whose remaining samples finish_voice already set to
  // zero, so nothing is cut short here.
  if (v.fade_length != 0 && v.fade_remaining == 0) {
    v.note_gain = 0;
    return false;
  }
  if (v.note_gain < kInaudible) return false;
  // A requested release waits for the minimum length and for the pedal. It comes before the
  // envelopes are processed, so they see it in this same chunk.
  if (v.voice_length >= v.minimum_voice_length && v.state == VoiceState::ReleaseRequested && !c.hold_pedal) v.release();
  if (!v.vol_env.process(n)) return false;
  v.mod_env.process(n);
  // An LFO that nothing reads this chunk only keeps time.
  if (c.modulation != 0 || v.vib_lfo_to_pitch != 0)
    v.vib_lfo.process(n);
  else
    v.vib_lfo.skip(n);
  if (v.mod_lfo_to_pitch != 0 || v.mod_lfo_to_cutoff != 0 || v.dynamic_volume)
    v.mod_lfo.process(n);
  else
    v.mod_lfo.skip(n);

  // The pitch offset is worked out once a chunk from the values just computed, so the envelope and
  // LFO calls have to come before it.
  const float offset = (0.01f * c.modulation_depth() + v.vib_lfo_to_pitch) * v.vib_lfo.value +
                       v.mod_lfo_to_pitch * v.mod_lfo.value + v.mod_env_to_pitch * v.mod_env.value + c.tune() +
                       c.bend();
  if (!v.oscillator.process(v.block, n, v.key, offset)) return false;
  if (v.dynamic_cutoff) v.modulate_cutoff();
  return true;
}

// Active filters are collected and run kGroup at a time; a voice whose filter is inactive is
// handled alone. The collected pointers are valid only within this call, as voices may change
// places when one is removed.
void Synthesizer::filter_voices(std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < voices_.active_count; ++i) {
    SynthVoice& v = voices_.voices[i];
    if (!v.filter.active) {
      v.filter.process(v.block, n);
      continue;
    }
    group_filters_[count] = &v.filter;
    group_blocks_[count++] = v.block;
  }
  if (count == 0) return;
  // process_group takes full groups only, so the last one is filled up with an idle filter on a
  // spare block. With groups of 4, six voices would get two such entries.
  for (; count % LowPassFilter::kGroup != 0; ++count) {
    group_filters_[count] = &idle_filter_;
    group_blocks_[count] = idle_block_.data();
  }
  for (std::size_t g = 0; g < count; g += LowPassFilter::kGroup)
    LowPassFilter::process_group(group_filters_.data() + g, group_blocks_.data() + g, n);
}

// Applies the fade to the filtered block and works out the gains at the end of the chunk, from
// which render builds its ramps.
void Synthesizer::finish_voice(SynthVoice& v, std::size_t n) {
  const SynthChannel& c = channels_[static_cast<std::size_t>(v.channel)];
  if (v.fade_length != 0) {
    const float length = static_cast<float>(v.fade_length);
    for (std::size_t t = 0; t < n; ++t) {
      if (v.fade_remaining > 0) {
        // Counted down before use, so the last sample of the fade is exactly silent: a length of 4
        // gives 3/4, 2/4, 1/4 and 0.
        --v.fade_remaining;
        v.block[t] *= static_cast<float>(v.fade_remaining) / length;
      } else {
        v.block[t] = 0;
      }
    }
  }

  // The old target becomes the new start, so the gain goes on without a jump from one chunk to the
  // next.
  v.previous_mix_gain_left = v.current_mix_gain_left;
  v.previous_mix_gain_right = v.current_mix_gain_right;
  const float level = c.volume_factor() * c.expression_factor();
  float note = v.note_gain;
  // A tremolo never lifts a note past full scale, as the format's attenuation never goes below 0 dB.
  if (v.dynamic_volume) note = std::min(note * std::pow(10.0f, v.mod_lfo_to_volume * v.mod_lfo.value / 20.0f), 1.0f);
  const float gain = level * level * c.gain * note * v.vol_env.value;
  // Maps a pan sum of -50 to 50 onto 0 to a quarter turn. The middle gives 45 degrees and about
  // 0.707 on both sides, which keeps the total power the same across the range.
  const float angle = std::numbers::pi_v<float> / 200.0f * (c.pan_position() + v.instrument_pan + 50.0f);
  if (angle <= 0) {
    v.current_mix_gain_left = gain;
    v.current_mix_gain_right = 0;
  } else if (angle >= std::numbers::pi_v<float> / 2) {
    v.current_mix_gain_left = 0;
    v.current_mix_gain_right = gain;
  } else {
    // The sine and cosine are kept with the voice and computed again only when the pan has moved.
    if (angle != v.pan_angle) {
      v.pan_angle = angle;
      v.pan_left = std::cos(angle);
      v.pan_right = std::sin(angle);
    }
    v.current_mix_gain_left = gain * v.pan_left;
    v.current_mix_gain_right = gain * v.pan_right;
  }
  // A new voice has no earlier gain, so its first chunk starts at the target instead of sliding up
  // from an old value. This relies on voice_length being raised only at the end.
  if (v.voice_length == 0) {
    v.previous_mix_gain_left = v.current_mix_gain_left;
    v.previous_mix_gain_right = v.current_mix_gain_right;
  }
  v.voice_length += n;
}

void Synthesizer::render(float* left, float* right, std::size_t frames) {
  std::size_t offset = 0;
  while (offset < frames) {
    // The last chunk may be shorter: 150 frames with a block size of 64 run as 64, 64 and 22.
    const std::size_t n = std::min(frames - offset, block_size_);
    // The index moves on only when the voice stays; after a removal the same place is looked at
    // again.
    for (std::size_t i = 0; i < voices_.active_count;) {
      if (begin_voice(voices_.voices[i], n))
        ++i;
      else
        voices_.remove_at(i);
    }
    // Comes after all blocks are filled, as it works across voices, and before finish_voice, so
    // the filters see the signal without fade or gain.
    filter_voices(n);
    for (std::size_t i = 0; i < voices_.active_count; ++i) finish_voice(voices_.voices[i], n);
    std::fill_n(block_left_.data(), n, 0.0f);
    std::fill_n(block_right_.data(), n, 0.0f);
    for (std::size_t i = 0; i < voices_.active_count; ++i) {
      const SynthVoice& v = voices_.voices[i];
      mix_voice(block_left_.data(), block_right_.data(), v.block, n,
                Ramp(kMasterVolume * v.previous_mix_gain_left, kMasterVolume * v.current_mix_gain_left, n),
                Ramp(kMasterVolume * v.previous_mix_gain_right, kMasterVolume * v.current_mix_gain_right, n));
    }
    // Replaces what is in the caller's buffers and does not add to it.
    std::copy_n(block_left_.data(), n, left + offset);
    std::copy_n(block_right_.data(), n, right + offset);
    offset += n;
  }
}

Result<std::unique_ptr<Synthesizer>, SynthesizerError> synth_create(std::shared_ptr<const SoundFont> font,
                                                                    const SynthesizerSettings& settings) {
  return Synthesizer::create(std::move(font), settings);
}

void synth_handle_midi(Synthesizer& synth, std::int32_t channel, std::int32_t command, std::int32_t data1,
                       std::int32_t data2) {
  synth.handle_midi(channel, command, data1, data2);
}

// The channel is not checked, but it is only compared with those of the voices, so an unknown one
// matches nothing.
void sf2_fade_channel(Synthesizer& synth, std::int32_t channel, std::uint64_t frames) {
  synth.fade_channel(channel, frames);
}

void synth_render_block(Synthesizer& synth, std::span<float> left, std::span<float> right) {
  // render is given a single length for both sides, so a shorter right buffer would be written
  // past its end.
  if (left.size() != right.size()) {
    std::fputs("The output buffers for the left and right must be the same length.\n", stderr);
    std::abort();
  }
  synth.render(left.data(), right.data(), left.size());
}

}  // namespace quav::sf2_synth
