// Control thread, engine block locked: emptying the command queue and moving the engine to
// another stream rate or channel count.
#include <algorithm>
#include <cmath>

#include "engine/engine.hpp"
#include "engine/engine_state.hpp"

namespace quav::engine {

// Control thread, engine block locked: no command waits once this returns.
void drain_commands_to_empty(EngineState& s) {
  for (;;) {
    if (s.parked) s.parked.reset();
    drain_commands(s);
    if (s.commands.empty()) {
      s.parked.reset();
      return;
    }
    // Held back by a parked object or a fading sampler; no period runs meanwhile, and the
    // output is silent while the control side holds the lock.
    s.outgoing_sampler = FadingSampler{};
    s.outgoing_kit = FadingSampler{};
  }
}

// Control thread, engine block locked: rescales every frame-based position, then rebuilds by rate.
void reconfigure(EngineState& s, std::uint32_t rate, std::uint16_t channels) {
  drain_commands_to_empty(s);
  const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
  const double rf = r;
  if (rf != s.anchor_rate) {
    const double now = static_cast<double>(s.frame_counter);
    const double k = rf / s.anchor_rate;
    if (s.count_in) {
      CountIn& ci = *s.count_in;
      ci.first_click_frame = (ci.first_click_frame - now) * k + now;
      ci.frames_per_beat *= k;
      ci.piece_start_frame = (ci.piece_start_frame - now) * k + now;
    }
    if (s.playing) {
      s.anchor_second += (now - s.anchor_frame) * s.playing_scale / s.piece_rate;
      s.anchor_frame = now;
    }
    Metronome& m = s.metronome;
    if (m.running && m.rate != rf) {
      m.position0 = (now - m.frame0) / m.frames_per_unit + m.position0;
      m.frame0 = now;
      m.frames_per_unit *= rf / m.rate;
      m.first_bar_frame = now - (now - m.first_bar_frame) * rf / m.rate;
    }
    m.rate = rf;
    s.anchor_rate = rf;
    s.piece_rate = rf;
    s.sample_rate = r;
    const float g = s.mixer.click_gain.target;
    s.mixer = resample_builtin_samples(rf);
    if (std::isfinite(g)) s.mixer.click_gain.set(std::clamp(g, 0.0f, 2.0f), s.mixer.click_ramp_length);
    s.drone.increment *= s.drone.rate / rf;
    s.drone.rate = rf;
    s.audition.reset();
    s.finished_audition.reset();
    s.outgoing_sampler = FadingSampler{};
    s.outgoing_kit = FadingSampler{};
    if (s.sampler) s.sampler->set_rate(r);
    if (s.kit) s.kit->set_rate(r);
    if (s.bank) {
      bool rebuilt = false;
      if (s.bank->rate != r && s.bank->sound_font) {
        auto fresh = create_gm_bank(s.bank->sound_font, r);
        if (fresh.ok()) {
          std::unique_ptr<GmBank> nb = std::move(fresh.value());
          for (std::size_t ch = 0; ch < kChannelCount; ++ch) {
            const float t = s.bank->channel_gains[ch].target;
            nb->channel_gains[ch] = GainRamp{t, t, 0, 0};
            if (GmSynthesizer* synth = nb->synthesizer_for(ch)) synth->set_channel_gain(synthesizer_channel(ch), t);
          }
          s.bank = std::move(nb);
          rebuilt = true;
        }
      }
      if (!rebuilt)
        for (auto& synth : s.bank->synthesizers) synth->silence_voices();
    }
    s.limiter_release = static_cast<float>(std::exp(-1.0 / (0.1 * rf)));
    if (s.piece) restore_channels_at(s, s.playing ? playhead_at(s, now) : s.stopped_second);
    s.anchor_interval = std::max<std::uint64_t>(r / 20, 1);
  }
  s.output_channels = std::max<std::uint64_t>(channels, 1);
  s.jump_report_pending = 1;
}

}  // namespace quav::engine
