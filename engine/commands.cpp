// Applying the control side's commands, on the audio thread (or on the control thread while
// it holds the engine block), and handing replaced objects back through the retire ring.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/engine_state.hpp"

namespace quav::engine {

// Audio thread: hands an object to the control side to free; a full ring parks it.
void retire(EngineState& s, OwnedObject object) {
  if (!object) return;
  if (auto back = s.retire_ring.push(std::move(object))) {
    // Only reachable off the normal course: the drain rule keeps the slot free for swaps.
    s.parked.reset();
    s.parked = std::move(*back);
  }
}

// Audio thread: applies queued commands until the ring is empty or a swap must wait.
void drain_commands(EngineState& s) {
  for (;;) {
    if (s.parked) {
      OwnedObject o = std::move(s.parked);
      retire(s, std::move(o));
    }
    EngineCommand* next = s.commands.peek();
    if (!next) return;
    if (s.parked && is_swap_kind(next->kind)) return;
    // A second swap of the same kind waits until the first one's fade has run and retired.
    if (next->kind == CommandKind::SetSampler && s.outgoing_sampler.sampler) return;
    if (next->kind == CommandKind::SetKit && s.outgoing_kit.sampler) return;
    std::optional<EngineCommand> c = s.commands.pop();
    apply_command(s, *c);
  }
}

// Audio thread: whether a piece, a count-in or the metronome is under way.
bool engine_active(const EngineState& s) { return s.playing || s.count_in.has_value() || s.metronome.running; }

bool engine_can_rest(const EngineState& s) {
  return !engine_active(s) && !s.audition && !s.finished_audition && !s.parked && !s.outgoing_sampler.sampler &&
         !s.outgoing_kit.sampler && !s.jump_report_pending;
}

// Audio thread: the drone sounds only while the engine is active.
void update_drone_target(EngineState& s) {
  const float want = (s.drone.on && engine_active(s)) ? 1.0f : 0.0f;
  if (want != s.drone.level.target)
    s.drone.level.set(want, std::max<std::uint32_t>(rate_frames(s.sample_rate, 0.02), 1));
}

namespace {

// Audio thread: fades whatever the audition channel sounds.
void fade_audition_channel(EngineState& s) {
  if (GmSynthesizer* synth = bank_live(s) ? s.bank->synthesizer_for(kAuditionChannel) : nullptr)
    synth->fade_channel(synthesizer_channel(kAuditionChannel), rate_frames(s.bank->rate, 0.004));
  if (sampler_live(s)) s.sampler->fade_channel(kAuditionChannel);
}

// Audio thread: puts an arrived object in its slot and retires the one it replaces.
template <class T>
void install(EngineState& s, std::unique_ptr<T>& slot, OwnedObject& incoming) {
  std::unique_ptr<T> next = incoming.take<T>();
  if (slot) retire(s, OwnedObject(std::move(slot)));
  slot = std::move(next);
}

// Audio thread: installs a new sampler or kit. The one it replaces, if it has been rendering,
// stops (its voices, strips and reverb fade over 4 ms) and keeps rendering beside the new one
// until the fade has run; cutting it off at once would drop whatever it sounded in one frame.
void install_sampler(EngineState& s, std::unique_ptr<Sampler>& slot, FadingSampler& outgoing, std::uint64_t& since,
                     OwnedObject& incoming) {
  std::unique_ptr<Sampler> next = incoming.take<Sampler>();
  if (slot) {
    const bool sounding = slot->rate() == s.sample_rate && since != s.frame_counter;
    if (sounding && !outgoing.sampler) {
      slot->stop_all();
      outgoing.frames_left = std::max<std::uint32_t>(rate_frames(slot->rate(), 0.004), 1);
      outgoing.sampler = std::move(slot);
    } else {
      retire(s, OwnedObject(std::move(slot)));
    }
  }
  slot = std::move(next);
  since = s.frame_counter;
}

// Audio thread: drops a count-in, if any, and fades every source out.
void cancel_count_in(EngineState& s, std::uint64_t now) {
  s.count_in.reset();
  fade_out_all(s, now);
}

// Audio thread: a kit's drums follow the click level, somewhat lower.
float kit_gain(const EngineState& s) { return std::clamp(0.7f * s.mixer.click_gain.target, 0.0f, 2.0f); }

// Audio thread: the piece, the General-MIDI bank, the sampler or the kit arrives.
void apply_source_swap(EngineState& s, EngineCommand& c) {
  if (!c.object) return;
  const std::uint64_t now = s.frame_counter;
  const double nowf = static_cast<double>(now);
  switch (c.kind) {
    case CommandKind::LoadPiece: {
      stop_metronome_for_piece(s, now);
      s.playing = 0;
      cancel_count_in(s, now);
      install(s, s.piece, c.object);
      s.routing = s.piece->routing;
      push_routing(s);
      s.stopped_second = 0;
      s.pending_speed.reset();
      s.loop.reset();
      s.subdivision.reset();
      s.event_cursor = 0;
      s.click_cursor = 0;
      s.audible_mask = ~std::uint64_t{0};
      s.loop_guard_frame = 0;
      update_drone_target(s);
      report_position(s, now, true, false, false);
      return;
    }
    case CommandKind::SetGmBank: {
      GmBank* b = c.object.get<GmBank>();
      for (std::size_t ch = 0; ch < kChannelCount; ++ch) {
        const float g = s.channel_gains[ch];
        b->channel_gains[ch] = GainRamp{g, g, 0, 0};
        if (GmSynthesizer* synth = b->synthesizer_for(ch)) synth->set_channel_gain(synthesizer_channel(ch), g);
      }
      install(s, s.bank, c.object);
      restore_piece_channels(s, nowf);
      return;
    }
    case CommandKind::SetSampler: {
      Sampler* sm = c.object.get<Sampler>();
      for (std::uint8_t ch = 0; ch < kChannelCount; ++ch) sm->set_channel_gain_now(ch, s.channel_gains[ch]);
      install_sampler(s, s.sampler, s.outgoing_sampler, s.sampler_since, c.object);
      push_routing(s);
      restore_piece_channels(s, nowf);
      return;
    }
    case CommandKind::SetKit: {
      Sampler* k = c.object.get<Sampler>();
      std::array<SamplerRoute, kChannelCount> table{};
      table[kKitChannel] = SamplerRoute{k->instrument_count() > 0, 0};
      k->set_channel_table(table);
      const float drums = kit_gain(s);
      for (std::uint8_t ch = 0; ch < kChannelCount; ++ch) k->set_channel_gain_now(ch, ch == kKitChannel ? drums : 1.0f);
      install_sampler(s, s.kit, s.outgoing_kit, s.kit_since, c.object);
      return;
    }
    default: return;
  }
}

// Audio thread: a count-in of `c.word` beats, then the piece from tick `c.a`.
void start_count_in(EngineState& s, const EngineCommand& c) {
  const std::uint64_t now = s.frame_counter;
  const double nowf = static_cast<double>(now);
  const double beat_ms = c.f64_b(), lead_ms = c.f64_c();
  auto valid = [](double v) { return std::isfinite(v) && v > 0 && v <= 60000; };
  if (s.playing || s.count_in || !valid(beat_ms) || !valid(lead_ms) || !s.piece) return;
  const double start = std::min(s.piece->seconds_at_tick(static_cast<double>(c.a)), s.piece->end_seconds());
  stop_metronome_for_piece(s, now);
  s.stopped_second = std::isfinite(start) ? start : 0;
  CountIn ci;
  ci.beats = c.word == 0 ? 1 : std::min<std::uint32_t>(c.word, 8);
  const double rate = static_cast<double>(s.sample_rate);
  ci.frames_per_beat = beat_ms / 1000.0 * rate;
  ci.first_click_frame = nowf;
  ci.piece_start_frame = nowf + ci.frames_per_beat * (ci.beats - 1) + rate * lead_ms / 1000.0;
  ci.clicks_made = 0;
  s.count_in = ci;
  update_drone_target(s);
  report_position(s, now, true, false, false);
}

// Audio thread: while the piece plays, the new speed waits for the next beat boundary (or a
// quarter second of score time, whichever is first).
void change_speed(EngineState& s, double raw) {
  const std::uint64_t now = s.frame_counter;
  const double nowf = static_cast<double>(now);
  if (!std::isfinite(raw)) return;
  const double scale = std::clamp(raw, 0.05, 4.0);
  if (s.piece && s.playing) {
    if (s.pending_speed) {
      const double f = frame_of_second(s, s.pending_speed->second);
      if (f <= nowf) {
        s.anchor_frame = f;
        s.anchor_second = s.pending_speed->second;
        s.playing_scale = s.pending_speed->scale;
        s.speed_scale = s.pending_speed->scale;
        s.pending_speed.reset();
        report_position(s, now, false, false, false);
      }
    }
    double boundary = speed_boundary(s, playhead_at(s, nowf), s.playing_scale);
    if (s.pending_speed) boundary = std::min(boundary, s.pending_speed->second);
    s.pending_speed = PendingSpeed{scale, boundary};
  } else {
    s.speed_scale = scale;
    s.pending_speed.reset();
  }
}

// Audio thread: play, pause, stop, seek, speed and loop of the piece.
void apply_transport(EngineState& s, const EngineCommand& c) {
  const std::uint64_t now = s.frame_counter;
  const double nowf = static_cast<double>(now);
  switch (c.kind) {
    case CommandKind::Play: {
      if (!s.piece || s.playing || s.count_in) return;
      stop_metronome_for_piece(s, now);
      start_playing(s, nowf);
      update_drone_target(s);
      return;
    }
    case CommandKind::PlayWithCountIn: start_count_in(s, c); return;
    case CommandKind::Pause: {
      if (s.count_in) {
        cancel_count_in(s, now);
      } else if (s.anchor_source == AnchorSource::Metronome && s.metronome.running) {
        metronome_halt(s, now);
      } else if (s.playing) {
        pause_playing(s, now);
      } else {
        return;
      }
      update_drone_target(s);
      report_position(s, now, true, false, false);
      return;
    }
    case CommandKind::Stop: {
      if (!s.piece) return;
      const double secs = s.piece->seconds_at_tick(static_cast<double>(c.a));
      if (s.playing) pause_playing(s, now);
      if (s.count_in) cancel_count_in(s, now);
      seek_to(s, secs, now);
      update_drone_target(s);
      return;
    }
    case CommandKind::Seek: {
      if (!s.piece) return;
      seek_to(s, s.piece->seconds_at_tick(static_cast<double>(c.a)), now);
      return;
    }
    case CommandKind::SetSpeed: change_speed(s, c.f64_a()); return;
    case CommandKind::SetLoop: {
      if (!s.piece || c.a >= c.b) return;
      s.loop = LoopRange{s.piece->seconds_at_tick(static_cast<double>(c.a)),
                         s.piece->seconds_at_tick(static_cast<double>(c.b))};
      s.loop_guard_frame = 0;
      return;
    }
    case CommandKind::ClearLoop: s.loop.reset(); return;
    default: return;
  }
}

// Audio thread: the piece's click, its subdivision and the click level.
void apply_click(EngineState& s, const EngineCommand& c) {
  switch (c.kind) {
    case CommandKind::SetClick: s.click_on = c.arg; return;
    case CommandKind::SetClickSubdivision: s.click_subdivision = c.arg; return;
    case CommandKind::SetClickGain: {
      const float g = c.f32_word();
      if (std::isfinite(g)) s.mixer.click_gain.set(std::clamp(g, 0.0f, 2.0f), s.mixer.click_ramp_length);
      if (s.kit) s.kit->move_channel_gain(kKitChannel, kit_gain(s), rate_frames(s.kit->rate(), 0.005));
      return;
    }
    default: return;
  }
}

// Audio thread: which channels sound, each channel's gain and the master volume.
void apply_levels(EngineState& s, const EngineCommand& c) {
  switch (c.kind) {
    case CommandKind::SetAudibleChannels: {
      // The audition channel always sounds.
      const std::uint64_t mask = c.a | (std::uint64_t{1} << kAuditionChannel);
      const std::uint64_t silenced = s.audible_mask & ~mask;
      for (std::uint8_t ch = 0; ch < kChannelCount; ++ch) {
        if (!(silenced >> ch & 1)) continue;
        if (GmSynthesizer* synth = bank_live(s) ? s.bank->synthesizer_for(ch) : nullptr)
          synth->fade_channel(synthesizer_channel(ch), rate_frames(s.bank->rate, 0.004));
        if (sampler_live(s)) s.sampler->fade_channel(ch);
      }
      s.audible_mask = mask;
      return;
    }
    case CommandKind::SetChannelGain: {
      const float g_raw = c.f32_word();
      if (c.arg >= kChannelCount || !std::isfinite(g_raw)) return;
      const float g = std::clamp(g_raw, 0.0f, 2.0f);
      s.channel_gains[c.arg] = g;
      if (s.sampler) s.sampler->move_channel_gain(c.arg, g, rate_frames(s.sampler->rate(), 0.005));
      if (s.bank) s.bank->channel_gains[c.arg].set(g, rate_frames(s.bank->rate, 0.005));
      return;
    }
    case CommandKind::SetVolume: {
      const float v = c.f32_word();
      if (!std::isfinite(v)) return;
      s.volume = std::clamp(v, 0.0f, 1.0f);
      return;
    }
    default: return;
  }
}

// Audio thread: the drone on a MIDI note with a gain, or off.
void apply_drone(EngineState& s, const EngineCommand& c) {
  Drone& d = s.drone;
  if (c.word != 1) {
    d.on = 0;
  } else if (c.arg < 128) {
    const double freq = 440.0 * std::pow(2.0, (static_cast<double>(c.arg) - 69.0) / 12.0);
    d.increment = 2 * std::numbers::pi * freq / static_cast<double>(s.sample_rate);
    const float g = c.f32_a();
    if (std::isfinite(g)) {
      const float gc = std::clamp(g, 0.0f, 2.0f);
      const bool silent = d.level.target == 0 && d.level.left == 0;
      d.gain.set(gc, silent ? 0 : std::max<std::uint32_t>(rate_frames(s.sample_rate, 0.005), 1));
    }
    d.on = 1;
  }
  update_drone_target(s);
}

// Audio thread: an audition starts on the audition channel (replacing a running one) or stops.
void apply_audition(EngineState& s, EngineCommand& c) {
  switch (c.kind) {
    case CommandKind::StartAudition: {
      if (!c.object) return;
      if (s.audition) fade_audition_channel(s);
      Audition* a = c.object.get<Audition>();
      a->start_frame = static_cast<double>(s.frame_counter);
      a->frames_per_ms = static_cast<double>(s.sample_rate) / 1000.0;
      a->cursor = 0;
      a->count = std::min<std::uint64_t>(a->count, a->events.size());
      if (a->on_sampler) {
        s.audition_routing = AuditionRouting{1, a->slot_or_program};
      } else {
        s.audition_routing.on_sampler = 0;
        const std::uint8_t program = std::min<std::uint8_t>(a->slot_or_program, 127);
        send_midi(s, PieceEvent{EventKind::ProgramChange, kAuditionChannel, program, 0, 0, 0}.packed());
      }
      push_routing(s);
      install(s, s.audition, c.object);
      return;
    }
    case CommandKind::StopAudition: {
      if (!s.audition) return;
      fade_audition_channel(s);
      retire(s, OwnedObject(std::move(s.audition)));
      return;
    }
    default: return;
  }
}

// Audio thread: the stand-alone metronome starts (stopping the piece), takes new settings or stops.
void apply_metronome(EngineState& s, const EngineCommand& c) {
  const std::uint64_t now = s.frame_counter;
  switch (c.kind) {
    case CommandKind::MetronomeStart: {
      if (s.playing) pause_playing(s, now);
      cancel_count_in(s, now);
      metronome_start(s, now, c.metronome, c.a);
      s.anchor_source = AnchorSource::Metronome;
      update_drone_target(s);
      report_position(s, now, true, false, false);
      return;
    }
    case CommandKind::MetronomeUpdate: {
      if (s.metronome.running)
        s.metronome.pending = c.metronome;
      else
        s.metronome.current = c.metronome;
      return;
    }
    case CommandKind::MetronomeStop: {
      if (!s.metronome.running) return;
      metronome_halt(s, now);
      update_drone_target(s);
      report_position(s, now, true, false, false);
      return;
    }
    default: return;
  }
}

}  // namespace

// Audio thread: one command, at the current frame, by its family.
void apply_command(EngineState& s, EngineCommand& c) {
  switch (c.kind) {
    case CommandKind::LoadPiece:
    case CommandKind::SetGmBank:
    case CommandKind::SetSampler:
    case CommandKind::SetKit: apply_source_swap(s, c); return;
    case CommandKind::Play:
    case CommandKind::PlayWithCountIn:
    case CommandKind::Pause:
    case CommandKind::Stop:
    case CommandKind::Seek:
    case CommandKind::SetSpeed:
    case CommandKind::SetLoop:
    case CommandKind::ClearLoop: apply_transport(s, c); return;
    case CommandKind::SetClick:
    case CommandKind::SetClickSubdivision:
    case CommandKind::SetClickGain: apply_click(s, c); return;
    case CommandKind::SetAudibleChannels:
    case CommandKind::SetChannelGain:
    case CommandKind::SetVolume: apply_levels(s, c); return;
    case CommandKind::SetDrone: apply_drone(s, c); return;
    case CommandKind::StartAudition:
    case CommandKind::StopAudition: apply_audition(s, c); return;
    case CommandKind::MetronomeStart:
    case CommandKind::MetronomeUpdate:
    case CommandKind::MetronomeStop: apply_metronome(s, c); return;
  }
}

}  // namespace quav::engine
