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

namespace {

// Control thread, engine block locked: what counts in frames keeps its place in time, about
// the current frame.
void rescale_positions(EngineState& s, double rf) {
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
  s.drone.increment *= s.drone.rate / rf;
}

// Control thread, engine block locked: the General-MIDI bank built again for rate `r` with
// the same channel gains; one that cannot be rebuilt stays, with its voices silenced.
void rebuild_bank(EngineState& s, std::uint32_t r) {
  if (!s.bank) return;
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
      return;
    }
  }
  for (auto& synth : s.bank->synthesizers) synth->silence_voices();
}

}  // namespace

// Control thread, engine block locked: positions move to the new rate, then what depends on
// the rate is rebuilt.
void reconfigure(EngineState& s, std::uint32_t rate, std::uint16_t channels) {
  drain_commands_to_empty(s);
  const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
  const double rf = r;
  if (rf != s.anchor_rate) {
    rescale_positions(s, rf);
    const float click_gain = s.mixer.click_gain.target;
    configure_rate(s, r, channels);
    if (std::isfinite(click_gain))
      s.mixer.click_gain.set(std::clamp(click_gain, 0.0f, 2.0f), s.mixer.click_ramp_length);
    s.audition.reset();
    s.finished_audition.reset();
    s.outgoing_sampler = FadingSampler{};
    s.outgoing_kit = FadingSampler{};
    if (s.sampler) s.sampler->set_rate(r);
    if (s.kit) s.kit->set_rate(r);
    rebuild_bank(s, r);
    restore_piece_channels(s, static_cast<double>(s.frame_counter));
  }
  s.output_channels = std::max<std::uint64_t>(channels, 1);
  s.jump_report_pending = 1;
}

}  // namespace quav::engine
