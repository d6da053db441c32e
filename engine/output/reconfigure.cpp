/*
 * Refits the engine state to a new output rate without moving the music. The frame counter runs
 * on, so frame distances are rescaled around the current frame and positions are re-anchored
 * there. Each old rate must be used before it is overwritten, which fixes the order of the steps.
 */
#include "engine/output/reconfigure.hpp"

#include <algorithm>
#include <cmath>

#include "engine/engine.hpp"
#include "engine/engine_state.hpp"

namespace quav::engine::output {

void reconfigure(EngineState& s, std::uint32_t rate_in, std::uint16_t channels) {
  drain_commands_to_empty(s);
  const std::uint32_t rate = std::max<std::uint32_t>(rate_in, 1);
  const double r = rate;
  if (r != s.anchor_rate) {
    const double now = static_cast<double>(s.frame_counter);
    const double k = r / s.anchor_rate;

    if (s.count_in) {
      CountIn& ci = *s.count_in;
      // Going from 48000 to 96000 Hz at frame 1000, a click due at 1480 moves to 1960, still 10 ms
      // ahead.
      ci.first_click_frame = (ci.first_click_frame - now) * k + now;
      ci.frames_per_beat *= k;
      ci.piece_start_frame = (ci.piece_start_frame - now) * k + now;
    }
    if (s.playing) {
      // Banks the seconds played so far at the old piece_rate.
      s.anchor_second += (now - s.anchor_frame) * s.playing_scale / s.piece_rate;
      s.anchor_frame = now;
    }
    Metronome& m = s.metronome;
    if (m.running && m.rate != r) {
      const double f = r / m.rate;
      // Needs the old frames_per_unit, so it comes before the scaling.
      m.position0 = (now - m.frame0) / m.frames_per_unit + m.position0;
      m.frame0 = now;
      m.frames_per_unit *= f;
      m.first_bar_frame = now - (now - m.first_bar_frame) * f;
    }
    m.rate = r;
    s.anchor_rate = r;
    s.piece_rate = r;
    s.sample_rate = rate;

    // The mixer is replaced whole, so the click gain's target is saved and ramped to again.
    const float g = s.mixer.click_gain.target;
    s.mixer = resample_builtin_samples(r);
    if (std::isfinite(g)) {
      const float target = std::clamp(g, 0.0f, 2.0f);
      GainRamp& ramp = s.mixer.click_gain;
      const std::uint32_t length = s.mixer.click_ramp_length;
      ramp.step = (target - ramp.current) / static_cast<float>(length);
      ramp.left = length;
      ramp.target = target;
    }

    // The increment shrinks as the rate grows, which keeps the pitch.
    s.drone.increment *= s.drone.rate / r;
    s.drone.rate = r;

    // Auditions are timed in frames of the old rate; they do not survive a change.
    s.audition.reset();
    s.finished_audition.reset();

    if (s.sampler) s.sampler->set_rate(rate);
    if (s.kit) s.kit->set_rate(rate);

    if (s.bank) {
      bool rebuilt = false;
      if (s.bank->rate != rate) {
        auto fresh = create_gm_bank(s.bank->sound_font, rate);
        if (fresh.ok()) {
          std::unique_ptr<GmBank> nb = std::move(fresh.value());
          for (std::size_t ch = 0; ch < 64; ++ch) {
            const float t = s.bank->channel_gains[ch].target;
            nb->channel_gains[ch] = GainRamp{t, t, 0, 0};
            // Sixteen channels per synthesizer: channel 37 is channel 5 of synthesizer 2.
            if (ch / 16 < nb->synthesizers.size())
              nb->synthesizers[ch / 16]->set_channel_gain(static_cast<std::uint8_t>(ch % 16), t);
          }
          s.bank = std::move(nb);
          rebuilt = true;
        }
      }
      // A bank left at another rate is skipped by the mix until a new one is installed.
      if (!rebuilt)
        for (auto& synth : s.bank->synthesizers) synth->silence_voices();
    }

    s.limiter_release = static_cast<float>(std::exp(-1.0 / (0.1 * r)));
    if (s.piece) restore_channels_at(s, s.playing ? playhead_at(s, now) : s.stopped_second);
    // One twentieth of a second, 2400 frames at 48000 Hz; at least 1 for rates below 20.
    s.anchor_interval = std::max<std::uint64_t>(rate / 20, 1);
  }
  // These two apply even when the rate is unchanged.
  s.output_channels = std::max<std::uint64_t>(channels, 1);
  s.jump_report_pending = 1;
}

}  // namespace quav::engine::output
