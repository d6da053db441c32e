// The block render of the sampler's voices (render thread): into the strip inputs of channels
// with a tone chain, or panned straight into the stereo mix.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/sampler/sampler.hpp"

namespace quav::sampler {

namespace {

// Cents of a pitch curve at score second t: the first point's value before it, else the last
// point at or before t, interpolated toward a later next point.
double curve_at(const SamplerVoice& v, double t) {
  const std::uint64_t n = v.curve_points;
  if (n == 0) return 0;
  if (t < v.curve[0].seconds) return v.curve[0].cents;
  std::uint64_t i = 0;
  while (i + 1 < n && v.curve[i + 1].seconds <= t) ++i;
  const engine::PitchPoint& a = v.curve[i];
  // The time test keeps the division from a zero span. Between 0 cents at 1 s and 200 cents at 2
  // s, t = 1.25 gives 50 cents.
  if (i + 1 < n && v.curve[i + 1].seconds > a.seconds) {
    const engine::PitchPoint& b = v.curve[i + 1];
    const double u = (t - a.seconds) / (b.seconds - a.seconds);
    return a.cents + (static_cast<double>(b.cents) - a.cents) * u;
  }
  return a.cents;
}

}  // namespace

// Adds up to n mono frames to out and keeps all progress in the voice, so the next chunk carries
// on where this one stopped. The voice frees its own slot by clearing active when its sample,
// decay or release runs out.
void Sampler::render_voice(SamplerVoice& v, float* out, std::size_t n, const RenderTiming& timing, double chunk_seconds,
                           double bend_ratio) {
  const SamplerInstrument& inst = *instruments_[v.instrument];
  if (v.sample >= inst.samples.size()) {
    v.active = 0;
    return;
  }
  const std::vector<std::int16_t>& data = inst.samples[v.sample].frames;
  const std::int16_t* s = data.data();
  const std::uint64_t len = data.size();
  const double len_f = static_cast<double>(len);
  const bool pitched = v.curve_points > 0 || v.vibrato_depth > 0;
  const bool filtered = v.wet != 0 || v.decay != 1;
  const bool looping = v.loop_on == 1;
  const double loop_end = v.loop_end;
  const double loop_length = static_cast<double>(v.loop_end) - static_cast<double>(v.loop_start);
  const double clock_step = 1.0 / static_cast<double>(rate_);
  constexpr float kScale = 1.0f / 32768.0f;
  double pos = v.position;
  // Uses the factor from the last curve evaluation, so the pitch does not jump at a chunk border.
  double inc = v.step * bend_ratio * v.pitch_factor;

  for (std::size_t i = 0; i < n; ++i) {
    if (pitched) {
      // The curve is evaluated once per kCurveInterval frames to spare the costly maths. While the
      // transport stands still the countdown goes on, but the pitch holds its last value.
      if (timing.playing && v.curve_countdown == 0) {
        const double t = chunk_seconds + static_cast<double>(i) * timing.seconds_per_frame;
        double value = curve_at(v, t);
        if (v.vibrato_depth > 0 && v.vibrato_end > v.vibrato_start) {
          // x runs from -1 at the start of the vibrato to 1 at its end. The weight below is 0 at
          // both ends and 1 in the middle, with a different curve on each side; the clamp keeps it
          // 0 outside the window.
          const double x = std::clamp(2 * (t - v.vibrato_start) / (v.vibrato_end - v.vibrato_start) - 1, -1.0, 1.0);
          const double w = 1 - std::pow(std::fabs(x), x < 0 ? 1.602 : 2.895);
          // The sine is shifted to 0 to 1, so vibrato bends upward from the note. A depth of 0.5
          // semitones swings between 0 and 50 cents at the middle, 3.54 times a second.
          value += v.vibrato_depth * 100.0 * w * (std::sin(v.vibrato_clock * 2 * std::numbers::pi * 3.54) + 1) / 2;
        }
        v.pitch_factor = std::exp2(value / 1200.0);
        inc = v.step * bend_ratio * v.pitch_factor;
        v.curve_countdown = kCurveInterval - 1;
      } else {
        v.curve_countdown = v.curve_countdown == 0 ? kCurveInterval - 1 : v.curve_countdown - 1;
      }
      v.vibrato_clock += clock_step;
    }

    // Compared as a double first, so that a position pushed out of range by an extreme pitch
    // (or NaN) ends the voice instead of reaching the cast.
    if (!(pos < len_f)) {
      v.active = 0;
      break;
    }
    const auto j = static_cast<std::uint64_t>(pos);
    float s0, s1 = s[j], s2, s3;
    // The interpolation needs one frame before j and two after. At the edges the first frame
    // stands in for its missing predecessor, and frames past the end count as silence.
    if (j >= 1 && j + 2 < len) {
      s0 = s[j - 1];
      s2 = s[j + 1];
      s3 = s[j + 2];
    } else {
      s0 = j == 0 ? s1 : s[j - 1];
      s2 = j + 1 < len ? s[j + 1] : 0.0f;
      s3 = j + 2 < len ? s[j + 2] : 0.0f;
    }
    const float f = static_cast<float>(pos - static_cast<double>(j));
    // Catmull-Rom cubic through s1 at f = 0 and s2 at f = 1. Frames 0, 0, 100, 100 give 50 at f =
    // 0.5.
    float y = s1 + f / 2 * (s2 - s0 + f * (2 * s0 - 5 * s1 + 4 * s2 - s3 + f * (3 * (s1 - s2) + s3 - s0)));
    y *= kScale;

    if (filtered) {
      const float yf = v.b0 * y + v.b1 * v.x1 + v.b2 * v.x2 - v.a1 * v.y1 - v.a2 * v.y2;
      v.x2 = v.x1;
      v.x1 = y;
      v.y2 = v.y1;
      v.y1 = yf;
      y = (v.wet * yf + v.dry * y) * v.envelope;
      v.envelope *= v.decay;
      // 0.00001 is -100 dB. A substituted palm mute, with its 0.1 s time constant, gets there
      // after about 1.15 s and frees the slot without a note end.
      if (v.envelope < 0.00001f) {
        v.active = 0;
        break;
      }
    }
    y *= v.gain;
    if (v.fade_in_left > 0) {
      // A length of 4 gives gains of 0, 0.25, 0.5 and 0.75, then full level.
      y *= 1.0f - static_cast<float>(v.fade_in_left) / static_cast<float>(v.fade_in_length);
      --v.fade_in_left;
    }
    if (v.release_delay > 0) {
      --v.release_delay;
    } else if (v.release_length > 0) {
      // A release of length 4 gives 3/4, 2/4 and 1/4, and the voice ends on the fourth frame,
      // where the gain would be 0.
      const std::uint32_t r = v.release_left;
      v.release_left = r > 0 ? r - 1 : 0;
      if (r < 2) {
        v.active = 0;
        break;
      }
      y *= static_cast<float>(r - 1) / static_cast<float>(v.release_length);
    }
    out[i] += y;
    pos += inc;
    // Subtracting the length keeps the fraction, so the pitch stays even across the seam: in a
    // loop from 100 to 200, position 200.5 becomes 100.5.
    if (looping && pos >= loop_end) pos -= loop_length;
  }
  v.position = pos;
}

void Sampler::render_sampler(float* left, float* right, std::size_t frames, const RenderTiming& timing,
                             std::size_t base) {
  tone::StripSet& strips = *strips_;
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min(frames - done, kChunkFrames);
    // Moves a whole chunk at a time, so messages handled between two chunks see the same count and
    // are treated as simultaneous by note_on and choke_string.
    frame_counter_ += n;

    // The active voices grouped by channel, each group in pool order.
    std::array<std::uint16_t, kChannelCount + 1> first{};
    for (const SamplerVoice& v : voices_)
      if (v.active) ++first[v.channel + 1];
    // The running sum turns counts into start indices. Two voices on channel 0 and one on channel
    // 2 give 0, 2, 2, 3, so channel c owns first[c] up to first[c + 1].
    for (std::size_t c = 0; c < kChannelCount; ++c) first[c + 1] += first[c];
    std::array<std::uint16_t, kVoiceCount> order;
    std::array<std::uint16_t, kChannelCount> fill{};
    for (std::size_t k = 0; k < kVoiceCount; ++k) {
      const SamplerVoice& v = voices_[k];
      if (v.active) order[first[v.channel] + fill[v.channel]++] = static_cast<std::uint16_t>(k);
    }

    const double chunk_seconds = timing.score_seconds + static_cast<double>(done) * timing.seconds_per_frame;
    for (std::size_t c = 0; c < kChannelCount; ++c) {
      if (first[c] == first[c + 1]) continue;
      SamplerChannel& ch = channels_[c];
      // The bend is a share of the range in semitones: 4096 with a range of 2 is one semitone, a
      // ratio of about 1.0595.
      const double bend_ratio =
          std::exp2((static_cast<double>(ch.pitch_bend) / 8192.0) * static_cast<double>(ch.bend_range) / 12.0);
      // Strip inputs are indexed from the start of the slice, so base counts here; left and right
      // are advanced by done alone.
      const std::size_t at = base + done;
      std::vector<float>& input = strips.inputs[c];
      const bool to_strip = !input.empty() && at + n <= input.size();
      float* dest;
      if (to_strip) {
        dest = input.data() + at;
        strips.strip_input_mask |= std::uint64_t{1} << c;
      } else {
        dest = scratch_.data();
        std::fill_n(dest, n, 0.0f);
      }
      for (std::size_t k = first[c]; k < first[c + 1]; ++k)
        render_voice(voices_[order[k]], dest, n, timing, chunk_seconds, bend_ratio);
      // Volume, expression, pan and gain are left out for strips, as begin_slice and render_strips
      // hand those over to the tone code.
      if (to_strip) continue;
      const float angle = static_cast<float>(ch.pan) / 127.0f * (std::numbers::pi_v<float> / 2.0f);
      const float g = (static_cast<float>(ch.expression) * static_cast<float>(ch.volume) / 127.0f) / 127.0f;
      // Cosine and sine keep the power constant across the pan. The level is squared: volume 64 at
      // full expression gives about 0.504, then 0.254.
      const float lg = std::cos(angle) * g * g;
      const float rg = std::sin(angle) * g * g;
      const engine::GainRamp& ramp = ch.gain;
      float* l = left + done;
      float* r = right + done;
      if (ramp.left == 0) {
        const float lt = lg * ramp.target, rt = rg * ramp.target;
        for (std::size_t i = 0; i < n; ++i) {
          l[i] += lt * dest[i];
          r[i] += rt * dest[i];
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          const float a = ramp.at(i);
          l[i] += lg * a * dest[i];
          r[i] += rg * a * dest[i];
        }
      }
    }
    // Runs after the mixing, which reads each ramp from the chunk's start, and covers silent
    // channels too, so their ramps end on time.
    for (SamplerChannel& ch : channels_) ch.gain.advance(n);
    done += n;
  }
  render_end_ = base + frames;
}

}  // namespace quav::sampler
