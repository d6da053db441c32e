// The sampler's life on the control thread (construction, rate changes) and its voice
// releases, fades and note ends on the render thread.
#include "engine/sampler/sampler.hpp"

#include <algorithm>
#include <cmath>

#include "engine/score.hpp"

namespace quav::sampler {

// Starts a fade, or shortens one that is running; a request for a longer fade changes nothing but
// the delay. Clearing the delay makes a cymbal that still rings on begin its fade at once.
void release_voice(SamplerVoice& v, std::uint32_t fade) {
  const std::uint32_t f = std::max<std::uint32_t>(fade, 1);
  v.release_delay = 0;
  if (v.release_length == 0) {
    v.release_length = v.release_left = f;
  } else if (f < v.release_left) {
    // Keeps the level reached: the fade continues from release_left / release_length.
    const double scaled = std::ceil(static_cast<double>(f) * v.release_length / v.release_left);
    // With length 1000, 500 left and a new fade of 100, the length becomes 200 and 100 are left:
    // the level stays at one half. Rounding up keeps the length from falling below what is left.
    v.release_length = static_cast<std::uint32_t>(scaled);
    v.release_left = f;
  }
}

// Uses the release time that start_voice stored for the region. It overwrites a running fade and
// would jump back to full level, so note_off and end_note skip voices that are already releasing.
void note_off_voice(SamplerVoice& v) {
  v.release_delay = 0;
  v.release_length = v.release_left = std::max<std::uint32_t>(v.release_frames, 1);
}

Sampler::Sampler(std::vector<std::shared_ptr<const SamplerInstrument>> instruments, StripEntries strips,
                 std::uint32_t rate)
    : instruments_(std::move(instruments)), rate_(std::max<std::uint32_t>(rate, 1)) {
  // Built in the body from rate_, which is already held to at least 1, and not from the raw
  // argument.
  strips_ = tone::build_strip_set(std::move(strips), rate_);
}

std::unique_ptr<Sampler> new_sampler(std::vector<std::shared_ptr<const SamplerInstrument>> instruments,
                                     StripEntries strips, std::uint32_t rate) {
  return std::make_unique<Sampler>(std::move(instruments), std::move(strips), rate);
}

void set_sampler_rate(Sampler& sampler, std::uint32_t rate) { sampler.set_rate(rate); }

// Voices are dropped because their steps and fade lengths were worked out for the old rate. The
// tone chains are rebuilt from their settings, which means freeing and building, so this belongs
// on the control thread.
void Sampler::set_rate(std::uint32_t rate) {
  if (rate == rate_) return;
  rate_ = std::max<std::uint32_t>(rate, 1);
  for (SamplerVoice& v : voices_) v.active = 0;
  for (SamplerChannel& c : channels_) c.gain.settle();
  // Collected before the reset below, since the settings are reached through the chains it
  // destroys.
  std::vector<std::pair<std::uint8_t, std::shared_ptr<const tone::PreparedTone>>> tones;
  for (std::size_t j = 0; j < tone::kStripCount; ++j)
    if (strips_->chains[j]) tones.emplace_back(static_cast<std::uint8_t>(j), strips_->chains[j]->settings());
  // The old chains go first, so that their models and buffers are freed before the new ones load.
  strips_.reset();
  StripEntries entries;
  for (auto& [strip, settings] : tones) {
    auto chain = tone::build_tone(settings, rate_);
    // A tone that fails to build at the new rate is left out, and the other strips keep theirs.
    if (chain.ok()) entries.emplace_back(strip, std::move(*chain));
  }
  strips_ = tone::build_strip_set(std::move(entries), rate_);
  // The marks and the position belonged to the buffers of the old strip set.
  dirty_inputs_ = 0;
  render_end_ = 0;
}

// 0.03 s at 44100 Hz is 1323 frames. The result can be 0 at a very low rate, which is why fades
// are held to at least 1 where they are set.
std::uint32_t Sampler::fade_frames(double seconds) const {
  return static_cast<std::uint32_t>(std::lround(seconds * static_cast<double>(rate_)));
}

std::size_t Sampler::active_voices() const {
  std::size_t n = 0;
  for (const SamplerVoice& v : voices_) n += v.active;
  return n;
}

// A slot beyond the instrument list counts as no instrument. Voices already sounding play on,
// because each carries its own instrument index.
void Sampler::set_channel_table(const std::array<engine::SamplerRoute, kChannelCount>& table) {
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    channels_[c].has_instrument = table[c].plays && table[c].slot < instruments_.size();
    channels_[c].instrument = table[c].slot;
  }
}

bool Sampler::plays_channel(std::uint8_t channel) const {
  return channel < kChannelCount && channels_[channel].has_instrument;
}

// Null means that the channel plays nothing here; callers test for it before they use the
// instrument.
const SamplerInstrument* Sampler::channel_instrument(std::uint8_t channel) const {
  if (channel >= kChannelCount || !channels_[channel].has_instrument) return nullptr;
  const std::size_t i = channels_[channel].instrument;
  return i < instruments_.size() ? instruments_[i].get() : nullptr;
}

void Sampler::set_channel_gain_now(std::uint8_t channel, float gain) {
  if (channel < kChannelCount) channels_[channel].gain.set(gain, 0);
}

void Sampler::move_channel_gain(std::uint8_t channel, float gain, std::uint32_t frames) {
  if (channel < kChannelCount) channels_[channel].gain.set(gain, frames);
}

// Reaches score notes and MIDI notes alike, and through release_voice keeps a fade that would end
// sooner.
void Sampler::release_channel_voices(std::uint8_t channel, std::uint32_t fade) {
  for (SamplerVoice& v : voices_)
    if (v.active && v.channel == channel) release_voice(v, fade);
}

void Sampler::release_sustained_voices(std::uint8_t channel, std::uint32_t fade) {
  for (SamplerVoice& v : voices_)
    if (v.active && v.channel == channel && v.sustained) release_voice(v, fade);
}

// A spared_channel of kChannelCount or more matches no voice, so everything is released.
void Sampler::release_voices_except(std::uint8_t spared_channel, std::uint32_t fade) {
  for (SamplerVoice& v : voices_)
    if (v.active && v.channel != spared_channel) release_voice(v, fade);
}

// Fades voices and strips together from render_end_, the place in the slice where rendering has
// stopped so far, and returns that place to the caller.
std::uint64_t Sampler::stop_sampler() {
  const std::uint32_t f = std::max<std::uint32_t>(fade_frames(tone::kStripFadeSeconds), 1);
  for (SamplerVoice& v : voices_)
    if (v.active) release_voice(v, f);
  tone::fade_strips(*strips_, static_cast<std::uint32_t>(render_end_));
  return render_end_;
}

void Sampler::fade_channel(std::uint8_t channel) {
  if (channel >= kChannelCount) return;
  release_channel_voices(channel, std::max<std::uint32_t>(fade_frames(tone::kStripFadeSeconds), 1));
  tone::fade_strip(*strips_, channel, static_cast<std::uint32_t>(render_end_));
}

void Sampler::choke_string(std::uint8_t channel, std::uint8_t string, std::uint32_t fade) {
  const std::uint32_t f = std::max<std::uint32_t>(fade, 1);
  for (SamplerVoice& v : voices_) {
    // MIDI notes have no string of their own to be choked on, and release sounds, which also carry
    // kMidiNote, are left to ring out.
    if (!v.active || v.channel != channel || v.string != string || v.note_id == kMidiNote) continue;
    // A voice begun since the last rendered chunk is spared, so a new note on the string is not
    // cut by its own choke.
    if (v.sustained || v.releasing() || v.start_frame == frame_counter_) continue;
    v.release_delay = 0;
    v.release_length = v.release_left = f;
  }
}

// Ends one note with the caller's fade in place of the region's release time, and starts no
// release sound.
void Sampler::release_note(std::uint8_t channel, std::uint32_t note_id, std::uint32_t fade) {
  const std::uint32_t f = std::max<std::uint32_t>(fade, 1);
  for (SamplerVoice& v : voices_) {
    if (!v.active || v.channel != channel || v.note_id != note_id || v.releasing()) continue;
    v.release_delay = 0;
    v.release_length = v.release_left = f;
  }
}

// Releases the note's voices, then plays the best release-trigger region of the channel's
// instrument, if it has one.
void Sampler::end_note(std::uint32_t note_id, const engine::Pluck& pluck) {
  bool found = false;
  for (SamplerVoice& v : voices_) {
    if (!v.active || v.channel != pluck.channel || v.note_id != note_id || v.releasing()) continue;
    note_off_voice(v);
    found = true;
  }
  // A note whose voices were already gone or fading gets no release sound, so ending it twice does
  // not double the noise.
  if (!found || pluck.cue == kCueSlideStep || pluck.technique == kDead) return;
  const SamplerInstrument* inst = channel_instrument(pluck.channel);
  if (!inst) return;
  // A note without a string, or a region without a string range, counts as a fit.
  const auto misses_string = [&](const SamplerRegion& r) {
    return pluck.string != 0 && r.has_string_range && (pluck.string < r.string_lo || pluck.string > r.string_hi);
  };
  const auto distance = [&](const SamplerRegion& r) { return std::abs(int{r.pitch_center} - int{pluck.key}); };
  std::size_t best = inst->regions.size();
  for (std::size_t i = 0; i < inst->regions.size(); ++i) {
    const SamplerRegion& r = inst->regions[i];
    if (r.release_trigger != 1) continue;
    if (best == inst->regions.size()) {
      best = i;
      continue;
    }
    const SamplerRegion& b = inst->regions[best];
    const bool rm = misses_string(r), bm = misses_string(b);
    // Fitting the string outranks pitch; between equals the nearer centre wins, and the first
    // listed region keeps a tie.
    if (rm != bm) {
      if (!rm) best = i;
      continue;
    }
    if (distance(r) < distance(b)) best = i;
  }
  if (best == inst->regions.size()) return;
  SamplerNote n;
  n.channel = pluck.channel;
  n.key = pluck.key;
  n.string = pluck.string;
  n.technique = kReleaseSound;
  n.cue = kCueStart;
  // Under this id choke_string passes the sound by, and a later note end with a score id does not
  // match it.
  n.note_id = kMidiNote;
  // Skips choose_region, so neither velocity nor round robin plays a part, and kReleaseSound keeps
  // the sample at its recorded pitch.
  start_voice(n, channels_[pluck.channel].instrument, best, false, 0.5f * inst->regions[best].gain);
}

// Has to run before the first render_sampler of a slice, as that adds into the strip inputs and
// moves the gain ramps on.
void Sampler::begin_slice() {
  tone::StripSet& s = *strips_;
  // Joins the buffers that chains ran in with those that voices wrote, so untouched ones need no
  // clearing.
  const std::uint64_t dirty = dirty_inputs_ | s.strip_input_mask;
  for (std::size_t j = 0; j < tone::kStripCount; ++j)
    if ((dirty >> j & 1) && !s.inputs[j].empty()) std::fill(s.inputs[j].begin(), s.inputs[j].end(), 0.0f);
  dirty_inputs_ = 0;
  s.strip_input_mask = 0;
  render_end_ = 0;
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    const engine::GainRamp& g = channels_[c].gain;
    // Copied while the ramps still stand at the slice's start, because the strips follow them over
    // the slice by themselves.
    s.gains[c] = tone::GainRamp{g.current, g.target, g.step, g.left};
  }
}

// Runs once the voices of the slice are in the strip inputs.
void Sampler::render_strips(float* left, float* right, std::size_t frames) {
  tone::StripSet& s = *strips_;
  // Chains run in place on their input buffers, so every strip that runs leaves its buffer dirty.
  std::uint64_t running = s.strip_input_mask;
  // A strip that is not idle can run without any new input, so its buffer is marked for clearing
  // as well.
  for (std::size_t j = 0; j < tone::kStripCount; ++j)
    if (s.chains[j] && s.states[j].kind != tone::StripState::Idle) running |= std::uint64_t{1} << j;
  dirty_inputs_ |= running;
  std::array<tone::StripChannel, tone::kStripCount> mix;
  for (std::size_t c = 0; c < kChannelCount; ++c)
    mix[c] = tone::StripChannel{static_cast<float>(channels_[c].volume), static_cast<float>(channels_[c].expression),
                                static_cast<float>(channels_[c].pan)};
  tone::render_strips(s, mix, left, right, frames);
  // The slice is finished, so a stop that comes now fades from position 0.
  render_end_ = 0;
}

}  // namespace quav::sampler
