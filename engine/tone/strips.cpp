/*
 * Renders up to 64 strips through their tone chains into a stereo mix and a shared reverb. A set
 * is built once with all its buffers; after that the wake, fade and swap calls only change states
 * and move chains, and the next render_strips call acts on them. A strip becomes idle when its
 * tail runs out, or by way of fading and faded when it is cut. Replaced chains wait in retired
 * until take_retired_tone hands them over, so rendering destroys none.
 */
#include "engine/tone/strips.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quav::tone {

namespace {

// The floor of 1 keeps fade and swap lengths usable as divisors at very low rates. At 44100 Hz the
// 4 ms fade is 176.4, so 176 frames, and the 10 ms swap is 441.
std::uint32_t frames_for(double seconds, std::uint32_t rate) {
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(seconds * rate)), 1);
}

float reverb_mix_of(const ToneChain& chain) {
  const float m = chain.settings()->reverb_mix;
  return m > 0.0f ? std::min(m, 1.0f) : 0.0f;  // NaN counts as no send
}

void clear_reverb(StripSet& s) {
  s.left_unit.clear();
  s.right_unit.clear();
  s.fade = {};
  s.reverb_send_mask = 0;
}

// Runs the strip's chain, crossfading from the outgoing chain while a swap runs.
void run_chain(StripSet& s, std::size_t j, float* x, std::size_t n) {
  StripSet::Swap& sw = s.swaps[j];
  if (!sw.outgoing) {
    s.chains[j]->process(x, n);
    return;
  }
  float* old = s.swap_scratch.data();
  std::copy_n(x, n, old);
  sw.outgoing->process(old, n);
  s.chains[j]->process(x, n);
  for (std::size_t i = 0; i < n; ++i) {
    // Counting down before weighting starts the new chain at 1/length and ends it at exactly 1:
    // with 441 frames the weights run 1/441, 2/441 and so on. Frames after that in the block hear
    // the new chain alone.
    if (sw.left > 0) --sw.left;
    const float w = 1.0f - static_cast<float>(sw.left) / static_cast<float>(sw.length);
    x[i] = w * x[i] + (1.0f - w) * old[i];
  }
  // swap_tone refuses a strip whose retired slot is full, so this move lands on an empty slot and
  // destroys no chain.
  if (sw.left == 0) s.retired[j] = std::move(sw.outgoing);
}

}  // namespace

std::unique_ptr<StripSet> build_strip_set(std::vector<std::pair<std::uint8_t, std::unique_ptr<ToneChain>>> entries,
                                          std::uint32_t rate) {
  auto set = std::make_unique<StripSet>();
  StripSet& s = *set;
  s.rate = std::max<std::uint32_t>(rate, 1);
  float z = 0;
  for (auto& [strip, chain] : entries) {
    if (!chain) continue;
    // Read before the strip number is checked, so that a dropped entry's size counts too.
    const float size = chain->settings()->reverb_size;
    if (!std::isnan(size)) z = std::max(z, size);
    if (strip < kStripCount) s.chains[strip] = std::move(chain);
  }
  entries.clear();  // dropped entries go with it
  s.left_unit = build_reverb_unit(s.rate, kLeftSpread);
  s.right_unit = build_reverb_unit(s.rate, kRightSpread);
  s.comb_feedback = std::min(std::max(z, 0.0f), 1.0f) * 0.28f + 0.7f;
  std::size_t longest = 0;
  for (const auto& c : s.right_unit.combs) longest = std::max(longest, c.buffer.size());
  // Each trip round a comb scales the signal by the feedback, so this is the number of frames
  // until it has fallen to 0.001, or -60 dB. With size 0 the feedback is 0.7: about 19.4 trips of
  // the longest comb, 1640 frames at 44100 Hz, make some 31,800 frames.
  const double t = std::ceil(std::log(0.001) / std::log(static_cast<double>(s.comb_feedback)) * longest);
  s.tail_length =
      t >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(t);
  for (std::size_t j = 0; j < kStripCount; ++j)
    if (s.chains[j]) s.inputs[j].assign(kStripBlock, 0.0f);
  return set;
}

// Resets the state whatever it was, so a new voice ends a fade or a faded wait at once.
void wake_strip(StripSet& s, std::size_t j) noexcept {
  if (j >= kStripCount || !s.chains[j]) return;
  s.states[j] = {};
  s.states[j].kind = StripState::Sounding;
  s.states[j].tail_left = s.chains[j]->tail_frames();
}

namespace {
void fade_one(StripSet& s, std::size_t j, std::uint32_t render_end, std::uint32_t f) {
  StripState& st = s.states[j];
  if (!s.chains[j]) return;
  if (st.kind == StripState::Sounding) {
    st = {};
    st.kind = StripState::Fading;
    st.fade_start = render_end;
    st.fade_left = f;
  } else if (st.kind == StripState::Fading) {
    st.fade_left = std::min(st.fade_left, f);
  }
}
void fade_reverb(StripSet& s, std::uint32_t render_end, std::uint32_t f) {
  // A reverb fade already running is left alone, since a restart would jump back to full level.
  if (s.tail_left > 0 && !s.fade.set()) s.fade = {f, f, render_end};
}
}  // namespace

void fade_strips(StripSet& s, std::uint32_t render_end) noexcept {
  const std::uint32_t f = frames_for(kStripFadeSeconds, s.rate);
  for (std::size_t j = 0; j < kStripCount; ++j) fade_one(s, j, render_end, f);
  fade_reverb(s, render_end, f);
}

void fade_strip(StripSet& s, std::size_t j, std::uint32_t render_end) noexcept {
  if (j >= kStripCount) return;
  const std::uint32_t f = frames_for(kStripFadeSeconds, s.rate);
  fade_one(s, j, render_end, f);
  // Equality rather than a bit test: with any other strip in the mask, the fade would cut that
  // strip's reverb too.
  if (s.reverb_send_mask == (std::uint64_t{1} << j)) fade_reverb(s, render_end, f);
}

std::unique_ptr<ToneChain> swap_tone(StripSet& s, std::size_t j, std::unique_ptr<ToneChain> next) noexcept {
  if (!next || j >= kStripCount || !s.chains[j] || next->rate() != s.rate || s.swaps[j].outgoing || s.retired[j])
    return next;
  // An idle strip is silent, so the chains change places at once, without a crossfade.
  if (s.states[j].kind == StripState::Idle) {
    s.retired[j] = std::move(s.chains[j]);
    s.chains[j] = std::move(next);
    return nullptr;
  }
  StripSet::Swap& sw = s.swaps[j];
  sw.outgoing = std::move(s.chains[j]);
  s.chains[j] = std::move(next);
  sw.length = sw.left = frames_for(kToneSwapSeconds, s.rate);
  return nullptr;
}

std::unique_ptr<ToneChain> take_retired_tone(StripSet& s) noexcept {
  for (auto& r : s.retired)
    if (r) return std::move(r);
  return nullptr;
}

void render_strips(StripSet& s, const std::array<StripChannel, kStripCount>& channels, float* left, float* right,
                   std::size_t frames) noexcept {
  const std::size_t n = std::min(frames, kStripBlock);
  const auto n32 = static_cast<std::uint32_t>(n);
  const float fade_len = static_cast<float>(frames_for(kStripFadeSeconds, s.rate));
  std::fill_n(s.send.begin(), n, 0.0f);
  float* send = s.send.data();

  for (std::size_t j = 0; j < kStripCount; ++j) {
    if (!s.chains[j]) continue;
    StripState& st = s.states[j];
    // The state moves on before the mixing below, which therefore works from this copy; a strip
    // whose tail or fade ends in this slice is still mixed for it.
    const StripState at_start = st;
    bool just_faded = false;
    switch (st.kind) {
      case StripState::Idle: continue;
      case StripState::Sounding:
        if (s.strip_input_mask & (std::uint64_t{1} << j))
          st.tail_left = s.chains[j]->tail_frames();
        else if (st.tail_left > n)
          st.tail_left -= n;
        else
          st = {};
        break;
      case StripState::Fading: {
        // Only frames from fade_start on use up the fade: with 176 left, a start at 100 and a
        // slice of 200, 100 are consumed and 76 remain, to go on from frame 0 of the next slice.
        const std::uint32_t consumed = n32 > st.fade_start ? n32 - st.fade_start : 0;
        if (st.fade_left > consumed) {
          st.fade_left -= consumed;
          st.fade_start = 0;
        } else {
          const std::uint64_t tail = s.chains[j]->tail_frames();
          st = {};
          st.kind = StripState::Faded;
          st.frames_left = tail;
          just_faded = true;
        }
        break;
      }
      case StripState::Faded:
        // A faded strip's chain still runs for one tail length, but its output is no longer mixed.
        if (st.frames_left > n)
          st.frames_left -= n;
        else
          st = {};
        break;
    }

    float* x = s.inputs[j].data();
    run_chain(s, j, x, n);

    if (at_start.kind == StripState::Sounding || at_start.kind == StripState::Fading) {
      const StripChannel& ch = channels[j];
      const float g = (ch.expression * ch.volume / 127.0f) / 127.0f;
      const float angle = std::clamp(ch.pan, 0.0f, 127.0f) / 127.0f * (std::numbers::pi_v<float> / 2.0f);
      // The gain counts squared: volume 100 at full expression gives 0.787, so 0.62 before
      // panning. Cosine and sine keep the power of both sides together constant; pan 64 gives
      // 0.703 and 0.711, as the exact centre is 63.5.
      const float lg = std::cos(angle) * g * g;
      const float rg = std::sin(angle) * g * g;
      const float sg = (lg + rg) * reverb_mix_of(*s.chains[j]) * 0.5f;
      if (sg != 0.0f) s.reverb_send_mask |= std::uint64_t{1} << j;
      const GainRamp& ramp = s.gains[j];
      const bool fading = at_start.kind == StripState::Fading;
      for (std::size_t i = 0; i < n; ++i) {
        float v = x[i] * ramp.at(i);
        if (fading && i >= at_start.fade_start) {
          const float left_now = static_cast<float>(at_start.fade_left) - static_cast<float>(i - at_start.fade_start);
          v *= std::max(left_now, 0.0f) / fade_len;
        }
        left[i] += lg * v;
        right[i] += rg * v;
        send[i] += sg * v;
      }
    }

    if (just_faded) {
      s.chains[j]->clear();
      if (s.swaps[j].outgoing) s.retired[j] = std::move(s.swaps[j].outgoing);
    }
  }

  for (std::size_t i = 0; i < n; ++i)
    if (send[i] != 0.0f) {
      s.tail_left = s.tail_length;
      break;
    }
  if (s.tail_left == 0) {
    s.reverb_send_mask = 0;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    float factor = 1.0f;
    if (s.fade.set()) {
      // The delay passes at full level, then the factor falls. With delay 100 and length 176,
      // frame 100 gets 175/176, frame 275 gets 0, and frame 276 clears the reverb and ends its
      // output for the slice.
      if (s.fade.delay > 0) {
        --s.fade.delay;
      } else if (s.fade.frames_left == 0) {
        clear_reverb(s);
        s.tail_left = 0;
        return;
      } else {
        --s.fade.frames_left;
        factor = static_cast<float>(s.fade.frames_left) / static_cast<float>(s.fade.length);
      }
    }
    const float in = send[i] * kReverbInputGain;
    left[i] += reverb_tick(s.left_unit, in, s.comb_feedback) * factor;
    right[i] += reverb_tick(s.right_unit, in, s.comb_feedback) * factor;
  }
  s.tail_left = s.tail_left > n ? s.tail_left - n : 0;
  if (s.tail_left == 0) clear_reverb(s);
}

}  // namespace quav::tone
