// Region choice and voice starts (render thread).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <tuple>

#include "engine/sampler/sampler.hpp"

namespace quav::sampler {

namespace {

// Release-trigger regions are left to end_note. The key range is a hard limit for kits; for a
// melodic instrument a region outside the key still answers and is merely ranked lower by
// preference.
bool answers(const SamplerRegion& r, std::uint8_t technique, bool kit, std::uint8_t key) {
  if (r.release_trigger == 1) return false;
  if (technique < r.technique_lo || technique > r.technique_hi) return false;
  return !kit || (key >= r.key_lo && key <= r.key_hi);
}

// Lower is better: 0 for a match or a note without a string, 1 for a region that names no strings,
// and distance plus 2 for a miss. String 5 against strings 1 to 3 gives 2 + 2 = 4, so a region
// without a range beats a wrong one.
std::uint32_t string_score(const SamplerRegion& r, std::uint8_t s) {
  if (s == 0) return 0;
  if (!r.has_string_range) return 1;
  if (s >= r.string_lo && s <= r.string_hi) return 0;
  const int d = std::min(std::abs(int{r.string_lo} - int{s}), std::abs(int{r.string_hi} - int{s})) + 2;
  return static_cast<std::uint32_t>(std::min(d, 255));
}

// Velocity steps to the nearest edge of the layer, 0 inside it. Velocity 70 against 80 to 127
// gives 10.
std::uint32_t layer_distance(const SamplerRegion& r, std::uint8_t v) {
  if (v < r.velocity_lo) return r.velocity_lo - v;
  if (v > r.velocity_hi) return v - r.velocity_hi;
  return 0;
}

// Compared field by field, and the smaller tuple wins. For key 62, centres 60 and 64 are equally
// far; if the stroke does not decide either, the lower centre is taken, then the lower round robin
// position.
auto preference(const SamplerRegion& r, std::uint8_t key, std::uint8_t stroke) {
  const int outside_key = key < r.key_lo || key > r.key_hi;
  const int off_stroke = r.has_stroke_range && (stroke < r.stroke_lo || stroke > r.stroke_hi);
  return std::make_tuple(outside_key, std::abs(int{r.pitch_center} - int{key}), off_stroke, int{r.pitch_center},
                         int{r.round_robin_position});
}

// Tells whether two regions are takes of the same sound. The round robin position is left out,
// since that is what differs within a group.
bool same_group(const SamplerRegion& a, const SamplerRegion& b) {
  if (a.pitch_center != b.pitch_center || a.velocity_lo != b.velocity_lo || a.velocity_hi != b.velocity_hi ||
      a.technique_lo != b.technique_lo || a.technique_hi != b.technique_hi || a.release_trigger != b.release_trigger)
    return false;
  if ((a.has_string_range == 1) != (b.has_string_range == 1)) return false;
  if (a.has_string_range && (a.string_lo != b.string_lo || a.string_hi != b.string_hi)) return false;
  if ((a.has_stroke_range == 1) != (b.has_stroke_range == 1)) return false;
  if (a.has_stroke_range && (a.stroke_lo != b.stroke_lo || a.stroke_hi != b.stroke_hi)) return false;
  return true;
}

// Hashes the group's traits to a counter. The 2 stands for no stroke range and keeps such regions
// apart from strokes 0 and 1 before the modulo. Groups that land on one slot share its counter,
// which changes the order of takes but still yields a position within each group's size.
std::size_t round_robin_slot(const SamplerRegion& r) {
  const std::size_t inner =
      32u * r.pitch_center + (r.has_string_range ? 4u * r.string_lo : 0u) + (r.has_stroke_range ? r.stroke_lo : 2u);
  return (131u * inner + 7u * r.velocity_lo + r.technique_lo) % kRoundRobinSlots;
}

// The velocity at which a layer plays at its nominal level.
int reference_velocity(const SamplerRegion& r) {
  const int lo = r.velocity_lo;
  const int hi = std::max(r.velocity_lo, r.velocity_hi);
  // Takes 79 if the layer contains it, else 47, else 95, else the middle. So 0 to 127 gives 79, 80
  // to 127 gives 95, and 100 to 127 gives 113.
  if (lo < 80 && hi >= 79) return 79;
  if (lo < 48 && hi >= 47) return 47;
  if (lo < 96 && hi >= 95) return 95;
  return (lo + hi) / 2;
}

// Nearest whole frame, held to the u32 range.
std::uint32_t rounded(double x) {
  const double r = std::round(x);
  // Written as a negation so that NaN ends here too; casting NaN or an out-of-range value to an
  // integer is undefined.
  if (!(r > 0)) return 0;
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

}  // namespace

// Narrows the regions by technique, string and velocity layer, ranks the rest by preference, then
// lets the round robin swap in another take. The note is dropped without a sound when the channel
// has no instrument or no region answers even as a sustain.
void Sampler::choose_region(const SamplerNote& note, std::uint8_t velocity, std::uint8_t stroke) {
  const std::uint8_t c = note.channel;
  const SamplerInstrument* inst = channel_instrument(c);
  if (!inst) return;
  const auto& regions = inst->regions;
  const bool kit = inst->is_kit();
  const std::uint8_t k = note.key;

  std::uint8_t t = note.technique;
  bool any = std::any_of(regions.begin(), regions.end(), [&](const SamplerRegion& r) { return answers(r, t, kit, k); });
  bool substituted = false;
  if (!any) {
    // A missing technique is played from sustain regions; the flag makes start_voice imitate it
    // with a filter and a decay. A note that asked for sustain gains nothing from the second scan
    // and returns.
    substituted = t != kSustain;
    t = kSustain;
    any = std::any_of(regions.begin(), regions.end(), [&](const SamplerRegion& r) { return answers(r, t, kit, k); });
    if (!any) return;
  }

  // Each step keeps the best candidates of the one before; the scans stay over the list,
  // which allocates nothing.
  std::uint32_t best_string = 256;
  for (const SamplerRegion& r : regions)
    if (answers(r, t, kit, k)) best_string = std::min(best_string, string_score(r, note.string));
  std::uint32_t best_layer = 256;
  for (const SamplerRegion& r : regions)
    if (answers(r, t, kit, k) && string_score(r, note.string) == best_string)
      best_layer = std::min(best_layer, layer_distance(r, velocity));
  std::size_t chosen = regions.size();
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const SamplerRegion& r = regions[i];
    if (!answers(r, t, kit, k) || string_score(r, note.string) != best_string ||
        layer_distance(r, velocity) != best_layer)
      continue;
    // The strict comparison keeps the region listed first when two are equal in every field.
    if (chosen == regions.size() || preference(r, k, stroke) < preference(regions[chosen], k, stroke)) chosen = i;
  }

  std::size_t played = chosen;
  // chosen is a valid index here, because at least one region answers and both minima were taken
  // over those same regions.
  const SamplerRegion& cr = regions[chosen];
  if (cr.round_robin_size >= 2) {
    std::uint8_t& counter = round_robin_counters_[round_robin_slot(cr)];
    const std::uint8_t n = counter;
    counter = static_cast<std::uint8_t>(n + 1);
    // Positions are 1-based: counter 5 in a group of 4 asks for 5 % 4 + 1 = 2. If no region of the
    // group has that position, the chosen one plays.
    const int wanted = n % cr.round_robin_size + 1;
    for (std::size_t i = 0; i < regions.size(); ++i)
      if (regions[i].round_robin_position == wanted && same_group(regions[i], cr)) {
        played = i;
        break;
      }
  }

  const SamplerRegion& pr = regions[played];
  const float h = static_cast<float>(reference_velocity(pr));
  // Every 16 velocity steps change the level by a factor of 2.15. With a reference of 79, velocity
  // 95 gives 2.15 and velocity 63 about 0.47.
  const float layer_gain = std::pow(2.15f, (static_cast<float>(velocity) - h) / 16.0f);
  start_voice(note, channels_[c].instrument, played, substituted, layer_gain * 0.5f * pr.gain * note.gain);
}

void Sampler::start_voice(const SamplerNote& n, std::size_t instrument, std::size_t region, bool substituted,
                          float gain) {
  if (instrument >= instruments_.size() || n.channel >= kChannelCount) return;
  const SamplerInstrument& inst = *instruments_[instrument];
  if (region >= inst.regions.size()) return;
  const SamplerRegion& r = inst.regions[region];
  if (r.sample >= inst.samples.size()) return;
  const SamplerSample& S = inst.samples[r.sample];
  const double R = rate_;
  const std::uint64_t frames = S.frames.size();

  double semitones = 0;
  // Dead notes and release sounds play at their recorded pitch. A substituted dead note comes from
  // a sustain region, so it has to be tuned to its key. Key 64 on centre 60 with tune -10 gives
  // 3.9 semitones, a ratio of about 1.253.
  if (substituted || (n.technique != kDead && n.technique != kReleaseSound)) {
    semitones = r.tune / 100.0;
    if (!inst.is_kit()) semitones += int{n.key} - int{r.pitch_center};
  }
  const double ratio = std::pow(2.0, semitones / 12.0);
  // Starting inside a sample can click, so an offset brings a short fade-in; at 48000 Hz it lasts
  // 139 frames.
  std::uint32_t fade_in = r.offset > 0 ? rounded(R * 128 / 44100) : 0;
  std::uint32_t release_frames = rounded((r.release > 0 ? r.release : 0.03) * R);
  std::uint64_t start = r.offset;
  // Enters past the attack and fades in and out over equal lengths, so successive steps can blend.
  // The skip is counted in sample frames and uses S.rate; the fades are counted in output frames
  // and use R. At 48000 Hz for both, that is 1114 and 557 frames.
  if (n.cue == kCueSlideStep) {
    release_frames = fade_in = rounded(R * 512 / 44100);
    start += static_cast<std::uint64_t>(std::floor(S.rate * 1024.0 / 44100));
  } else if (n.cue == kCueAfterAttack && r.technique_lo != kHammerOn && r.technique_lo != kPullOff) {
    const std::uint64_t end =
        std::min<std::uint64_t>(start + static_cast<std::uint64_t>(std::floor(0.05 * S.rate)), frames);
    std::uint64_t peak = start;
    int peak_level = -1;
    for (std::uint64_t j = start; j < end; ++j) {
      // Widened to int because the absolute value of -32768 does not fit 16 bits.
      const int m = std::abs(int{S.frames[j]});
      // Equal peaks move the mark to the last of them, and the initial -1 lets a silent window
      // count too.
      if (m >= peak_level) {
        peak_level = m;
        peak = j;
      }
    }
    start = peak;
    fade_in = rounded(R * 128 / 44100);
    start += static_cast<std::uint64_t>(std::floor(0.015 * S.rate));
  }
  // Tested before a slot is taken, so a note with nothing left to play does not cost another voice
  // its place.
  if (start >= frames) return;

  SamplerVoice* slot = nullptr;
  for (SamplerVoice& v : voices_)
    if (!v.active) {
      slot = &v;
      break;
    }
  // With the pool full, the voice with the lowest serial, the oldest, is replaced at once without
  // a fade.
  if (!slot) {
    slot = &voices_[0];
    for (SamplerVoice& v : voices_)
      if (v.serial < slot->serial) slot = &v;
  }
  ++serial_;
  tone::wake_strip(*strips_, n.channel);

  SamplerVoice& v = *slot;
  // Back to the defaults, so that filter history and release counters of the slot's previous voice
  // do not carry over.
  v = SamplerVoice{};
  if (substituted) {
    const float Rf = static_cast<float>(rate_);
    const float f0 = 440.0f * std::pow(2.0f, (static_cast<float>(n.key) - 69.0f) / 12.0f);
    float fc = 0, decay = 1;
    bool low = true;
    // Palm mutes and dead notes get a low-pass, harmonics a high-pass added to the dry sound. Key
    // 45 is 110 Hz, so its palm mute cutoff is the 400 Hz floor rather than 330. Other techniques
    // leave fc at 0 and sound as plain sustain.
    switch (n.technique) {
      case kPalmMute:
        fc = std::max({1.0f, 3.0f * f0, 400.0f});
        decay = std::exp(-1.0f / (0.1f * Rf));
        break;
      case kDead:
        fc = 1200.0f;
        decay = std::exp(-1.0f / (0.012f * Rf));
        break;
      case kNaturalHarmonic:
      case kPinchHarmonic:
        fc = std::max(1.0f, 2.0f * f0);
        decay = std::exp(-1.0f / Rf);
        low = false;
        break;
      default: break;
    }
    if (fc > 0) {
      // Stays below half the sample rate, where the filter formulas stop being valid.
      fc = std::min(fc, 0.45f * Rf);
      const float w = 2.0f * std::numbers::pi_v<float> * fc / Rf;
      // Gives the second-order filter a Q of 1 / sqrt(2), the flattest response without a resonant
      // peak.
      const float alpha = std::sin(w) / std::sqrt(2.0f);
      const float cw = std::cos(w);
      if (low) {
        v.b0 = v.b2 = (1 - cw) / 2 / (1 + alpha);
        v.b1 = (1 - cw) / (1 + alpha);
        v.dry = 0;
      } else {
        v.b0 = v.b2 = (1 + cw) / 2 / (1 + alpha);
        v.b1 = -(1 + cw) / (1 + alpha);
        v.dry = 1;
      }
      v.a1 = -2 * cw / (1 + alpha);
      v.a2 = (1 - alpha) / (1 + alpha);
      v.wet = 1;
      v.decay = decay;
    }
  }
  v.curve_points = std::min<std::uint64_t>(n.curve_points, kCurvePoints);
  std::copy_n(n.curve.begin(), v.curve_points, v.curve.begin());
  v.vibrato_start = n.vibrato_start;
  v.vibrato_end = n.vibrato_end;
  v.vibrato_clock = n.vibrato_clock;
  v.pitch_factor = n.pitch_factor;
  v.vibrato_depth = n.vibrato_depth;
  // Zero makes the first frame rendered during playback evaluate the pitch curve.
  v.curve_countdown = 0;
  v.sample = r.sample;
  v.position = static_cast<double>(start);
  // Sample frames per output frame: a 44100 Hz sample an octave up at 48000 Hz moves 1.8375
  // frames.
  v.step = static_cast<double>(S.rate) / R * ratio;
  v.serial = serial_;
  // choke_string compares this with frame_counter_ to spare voices that have just begun.
  v.start_frame = frame_counter_;
  v.note_id = n.note_id;
  v.channel = n.channel;
  v.key = n.key;
  v.string = n.string;
  v.instrument = static_cast<std::uint8_t>(instrument);
  v.gain = gain;
  v.fade_in_left = v.fade_in_length = fade_in;
  v.release_frames = release_frames;
  v.loop_on = r.loop_on;
  v.loop_start = r.loop_start;
  v.loop_end = r.loop_end;
  v.active = 1;
  v.sustained = 0;
}

}  // namespace quav::sampler
