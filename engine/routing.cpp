// Audio thread: which sources are live, where channel messages go, and the fades that stop them.
#include <algorithm>

#include "engine/engine_state.hpp"

namespace quav::engine {

// Audio thread: a source built for another rate than the stream's stays silent.
bool bank_live(const EngineState& s) { return s.bank && s.bank->rate == s.sample_rate; }
bool sampler_live(const EngineState& s) { return s.sampler && s.sampler->rate() == s.sample_rate; }
bool kit_live(const EngineState& s) { return s.kit && s.kit->rate() == s.sample_rate; }

// Audio thread: one packed piece event to the channel's source: the sampler or a bank synthesizer.
void send_midi(EngineState& s, std::uint64_t packed) {
  const auto kind = static_cast<EventKind>(packed & 0xFF);
  const auto channel = static_cast<std::uint8_t>((packed >> 8) & 0xFF);
  std::uint8_t d1 = static_cast<std::uint8_t>((packed >> 16) & 0xFF);
  std::uint8_t d2 = static_cast<std::uint8_t>((packed >> 24) & 0xFF);
  std::uint8_t status;
  switch (kind) {
    case EventKind::PluckStart:
    case EventKind::PluckEnd: return;
    case EventKind::NoteOff:
      status = 0x80;
      d2 = 0;
      break;
    case EventKind::ControlChange: status = 0xB0; break;
    case EventKind::ProgramChange:
      status = 0xC0;
      d2 = 0;
      break;
    case EventKind::PitchBend: {
      const std::uint16_t v = static_cast<std::uint16_t>((packed >> 16) & 0xFFFF);
      status = 0xE0;
      d1 = v & 0x7F;
      d2 = (v >> 7) & 0x7F;
      break;
    }
    default: status = 0x90; break;
  }
  send_to_channel(s, channel, status, d1, d2);
}

// Audio thread: a sampled channel's messages go to the sampler, any other's to its bank synthesizer.
void send_to_channel(EngineState& s, std::uint8_t channel, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
  if (channel < kChannelCount && s.routing[channel].sampled) {
    if (sampler_live(s)) s.sampler->message(channel, status, d1, d2);
    return;
  }
  if (!bank_live(s)) return;
  if (GmSynthesizer* synth = s.bank->synthesizer_for(channel))
    synth->midi(synthesizer_channel(channel), status, d1, d2);
}

// Audio thread: the piece's channel table, with the audition's channel, to the sampler.
void push_routing(EngineState& s) {
  if (!s.sampler) return;
  std::array<SamplerRoute, kChannelCount> table{};
  const std::size_t n = s.sampler->instrument_count();
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    ChannelRoute r = s.routing[c];
    if (c == kAuditionChannel) r = ChannelRoute{s.audition_routing.on_sampler, s.audition_routing.slot_or_program};
    table[c] = SamplerRoute{r.sampled != 0 && r.slot < n, r.slot};
  }
  s.sampler->set_channel_table(table);
}

// Audio thread: every source stops over a short fade.
void fade_out_all(EngineState& s, std::uint64_t now) {
  for (ClickVoice& v : s.mixer.voices)
    if (v.active) v.release_frame = std::min(v.release_frame, now);
  if (bank_live(s)) {
    const std::uint32_t d = rate_frames(s.bank->rate, 0.004);
    for (auto& synth : s.bank->synthesizers) synth->fade_all_voices(d);
  }
  if (sampler_live(s)) s.sampler->stop_all();
  if (kit_live(s)) s.kit->stop_all();
}

}  // namespace quav::engine
