/*
 * Runs the audio engine on the render thread and provides the control-side calls that build and
 * reconfigure it. Each device callback tries the block's lock, publishes the clock, applies queued
 * commands, reports positions and renders in slices through a limiter. Commands arrive by one
 * ring, while anchors and replaced objects leave by two others, so the control side does the
 * freeing. Nearly all shared state sits in EngineState and is timed by its frame_counter, which
 * advances only after a slice is rendered. The control side must hold the block's lock while it
 * changes that state, and the callback plays silence meanwhile.
 */
#include "engine/engine.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <numbers>
#include <chrono>
#include <thread>

#include "engine/engine_state.hpp"

namespace quav::engine {

// The negated test sends NaN to 0 along with zero and negatives. The upper literal becomes 2^64 as
// a double, so values the cast could not represent saturate instead.
std::uint64_t round_frame(double x) {
  if (!(x > 0)) return 0;
  const double r = std::round(x);
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// Truncates where round_frame rounds: 3.9 gives 3. NaN and negatives give 0, and large values stop
// at the 32-bit maximum.
std::uint32_t sat_u32(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(x);
}

// ---- Engine block and creation (control thread) ----

EngineBlock::EngineBlock(std::unique_ptr<EngineState> state) : state_(std::move(state)) {}
// Defined where engine_state.hpp is included, since destroying the unique_ptr needs the complete
// EngineState.
EngineBlock::~EngineBlock() = default;

void EngineBlock::lock() {
  // The render period holds the flag for at most one period, so polling is cheap.
  for (int spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
    // The first 64 failed tries yield, and later ones sleep 200 microseconds. Only the control
    // side waits like this; render() uses try_lock and gives up at once.
    if (spins < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Each pair holds whether a fallback exists and the key to use. Key 40 maps to 38, while keys not
// listed keep {false, 0}.
std::array<std::pair<bool, std::uint8_t>, 128> default_drum_key_map() {
  std::array<std::pair<bool, std::uint8_t>, 128> m{};
  auto set = [&](std::initializer_list<int> keys, std::uint8_t to) {
    for (int k : keys) m[static_cast<std::size_t>(k)] = {true, to};
  };
  set({35, 36}, 36);
  set({37, 38, 39, 40}, 38);
  set({22, 42, 44}, 42);
  set({26, 46}, 46);
  set({49, 52, 55, 57}, 49);
  return m;
}

// Sets the fields that depend on the rate without converting any running positions; reconfigure()
// does that for an engine already in use. Zero rates and channel counts are raised to 1 because
// they are used as divisors.
void configure_rate(EngineState& s, std::uint32_t rate, std::uint16_t channels) {
  const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
  const double rf = r;
  s.sample_rate = r;
  s.anchor_rate = rf;
  s.piece_rate = rf;
  s.metronome.rate = rf;
  s.drone.rate = rf;
  // Per-frame decay of the limiter's reduction with a time constant of 0.1 s: at 48000 the
  // exponent is -1/4800, so the reduction falls to about 37% in 4800 frames.
  s.limiter_release = static_cast<float>(std::exp(-1.0 / (0.1 * rf)));
  // Twenty anchors a second, so 2400 frames at 48000. The minimum of 1 covers rates below 20.
  s.anchor_interval = std::max<std::uint64_t>(r / 20, 1);
  s.output_channels = std::max<std::uint64_t>(channels, 1);
  s.mixer = resample_builtin_samples(rf);
}

Engine create_engine(std::uint32_t rate, std::uint16_t channels, const std::vector<ShippedBeat>& beats) {
  auto state = std::make_unique<EngineState>();
  // make_ring gives the sending end first. The state receives commands and sends anchors and
  // retired objects, so it takes the second end here and the first end of the other two.
  auto [cp, cc] = make_ring<EngineCommand>(kCommandRingCapacity);
  auto [ap, ac] = make_ring<PositionAnchor>(kAnchorRingCapacity);
  auto [rp, rc] = make_ring<OwnedObject>(kRetireRingCapacity);
  state->commands = std::move(cc);
  state->anchors = std::move(ap);
  state->retire_ring = std::move(rp);
  state->channel_gains.fill(1.0f);
  // Only the address is kept, so the beats vector must outlive the engine.
  state->metronome.beats = &beats;
  const auto map = default_drum_key_map();
  for (std::size_t k = 0; k < 128; ++k) state->drum_keys[k] = DrumKeyEntry{map[k].first, map[k].second};
  configure_rate(*state, rate, channels);
  Engine e;
  e.block = std::make_shared<EngineBlock>(std::move(state));
  e.clock = std::make_shared<SharedClock>();
  e.stats = std::make_shared<StreamStats>();
  e.control = ControlEnds{std::move(cp), std::move(ac), std::move(rc)};
  return e;
}

// Applies all queued commands on the control thread, where dropping objects directly is
// acceptable. Needs the block's lock, since it consumes the same ring as the render period.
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
    // With both fades gone and the parked object dropped on the next turn, none of the conditions
    // that make drain_commands stop early remain, so the loop moves forward.
    s.outgoing_kit = FadingSampler{};
  }
}

// Moves a live engine to a new rate without shifting musical positions. Queued commands are
// applied first, while the old rate is still in force, and then frame-based values are converted
// around the current frame.
void reconfigure(EngineState& s, std::uint32_t rate, std::uint16_t channels) {
  drain_commands_to_empty(s);
  const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
  const double rf = r;
  if (rf != s.anchor_rate) {
    const double now = static_cast<double>(s.frame_counter);
    const double k = rf / s.anchor_rate;
    // Only the distance from now is scaled. At frame 1000, a click due at 5800 moves to 3400 when
    // the rate halves from 48000 to 24000, which is still 0.1 s away.
    if (s.count_in) {
      CountIn& ci = *s.count_in;
      ci.first_click_frame = (ci.first_click_frame - now) * k + now;
      ci.frames_per_beat *= k;
      ci.piece_start_frame = (ci.piece_start_frame - now) * k + now;
    }
    // Folds the time played so far into anchor_second using the old piece_rate, then restarts the
    // measurement at now. This must come before piece_rate is overwritten, or the past frames
    // would be read at the new rate.
    if (s.playing) {
      s.anchor_second += (now - s.anchor_frame) * s.playing_scale / s.piece_rate;
      s.anchor_frame = now;
    }
    Metronome& m = s.metronome;
    if (m.running && m.rate != rf) {
      // The position is brought up to now with the old frames_per_unit before that is rescaled;
      // swapping these lines would make the beat jump.
      m.position0 = (now - m.frame0) / m.frames_per_unit + m.position0;
      m.frame0 = now;
      m.frames_per_unit *= rf / m.rate;
      // Keeps the elapsed time the same: 96000 frames since the first bar at 48000 become 48000 at
      // 24000, still 2 seconds.
      m.first_bar_frame = now - (now - m.first_bar_frame) * rf / m.rate;
    }
    m.rate = rf;
    s.anchor_rate = rf;
    s.piece_rate = rf;
    s.sample_rate = r;
    // The click gain target is saved because the mixer is replaced as a whole on the next line.
    const float g = s.mixer.click_gain.target;
    s.mixer = resample_builtin_samples(rf);
    if (std::isfinite(g)) s.mixer.click_gain.set(std::clamp(g, 0.0f, 2.0f), s.mixer.click_ramp_length);
    // The increment is radians per frame, so it shrinks as the rate grows. The old drone rate is
    // needed here, hence the update after it.
    s.drone.increment *= s.drone.rate / rf;
    s.drone.rate = rf;
    // An audition's frames_per_ms was computed from the old rate, so it is dropped rather than
    // converted.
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
        // If the new bank cannot be made, the old one stays with its voices silenced. Its rate
        // then differs from sample_rate, so bank_live() keeps it out of rendering.
        if (fresh.ok()) {
          std::unique_ptr<GmBank> nb = std::move(fresh.value());
          for (std::size_t ch = 0; ch < 64; ++ch) {
            const float t = s.bank->channel_gains[ch].target;
            nb->channel_gains[ch] = GainRamp{t, t, 0, 0};
            // Channels are spread 16 to a synthesizer: channel 35 is channel 3 of synthesizer 2.
            // The gain goes to both the ramp and the synthesizer so they agree from the start.
            if (ch / 16 < nb->synthesizers.size()) nb->synthesizers[ch / 16]->set_channel_gain(ch % 16, t);
          }
          s.bank = std::move(nb);
          rebuilt = true;
        }
      }
      if (!rebuilt)
        for (auto& synth : s.bank->synthesizers) synth->silence_voices();
    }
    s.limiter_release = static_cast<float>(std::exp(-1.0 / (0.1 * rf)));
    // Runs after the bank and the rates are replaced, so the restored channel state lands in the
    // objects that will render.
    if (s.piece) restore_channels_at(s, s.playing ? playhead_at(s, now) : s.stopped_second);
    s.anchor_interval = std::max<std::uint64_t>(r / 20, 1);
  }
  s.output_channels = std::max<std::uint64_t>(channels, 1);
  // Set even when the rate is unchanged; the next render period then reports the position as a
  // jump.
  s.jump_report_pending = 1;
}

// ---- Rings ----

void retire(EngineState& s, OwnedObject object) {
  if (!object) return;
  // Hands the object to the control side for destruction. A full ring returns it, and it is parked
  // until drain_commands tries again.
  if (auto back = s.retire_ring.push(std::move(object))) {
    // Only reachable off the normal course: the drain rule keeps the slot free for swaps.
    s.parked.reset();
    s.parked = std::move(*back);
  }
}

void drain_commands(EngineState& s) {
  for (;;) {
    if (s.parked) {
      // Moved to a local first because retire() may park the same object again if the ring is
      // still full.
      OwnedObject o = std::move(s.parked);
      retire(s, std::move(o));
    }
    // The command is inspected before it is popped, so one that has to wait stays at the head and
    // later commands cannot overtake it.
    EngineCommand* next = s.commands.peek();
    if (!next) return;
    // Swaps may retire an object of their own and the parked place holds one, so they wait. Other
    // kinds go ahead.
    if (s.parked && is_swap_kind(next->kind)) return;
    // A second swap of the same kind waits until the first one's fade has run and retired.
    if (next->kind == CommandKind::SetSampler && s.outgoing_sampler.sampler) return;
    if (next->kind == CommandKind::SetKit && s.outgoing_kit.sampler) return;
    std::optional<EngineCommand> c = s.commands.pop();
    apply_command(s, *c);
  }
}

// ---- Anchors ----

void report_position(EngineState& s, std::uint64_t frame, bool jump, bool onset, bool ended) {
  PositionAnchor a;
  a.frame = frame;
  const double f = static_cast<double>(frame);
  const Metronome& m = s.metronome;
  // anchor_source picks whose position is described, so callers set it before reporting.
  if (s.anchor_source == 1) {
    a.source = 1;
    a.scoreMs = m.running ? (f - m.first_bar_frame) / m.rate * 1000.0 : m.stopped_score_ms;
    a.scale = 1;
    a.bpm = m.tempo;
    a.beat = m.anchor_beat;
    a.bar = m.bar > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(m.bar);
    a.playing = m.running;
  } else {
    a.source = 0;
    if (s.playing) {
      // Score seconds are the frames since the anchor times the speed, plus the anchor's second.
      // At 48000, 24000 frames at speed 2 past second 10 give 1 + 10 = 11 s, or 11000 ms.
      a.scoreMs = ((f - s.anchor_frame) * s.playing_scale / s.piece_rate + s.anchor_second) * 1000.0;
      a.scale = s.playing_scale;
    } else {
      a.scoreMs = s.stopped_second * 1000.0;
      a.scale = s.speed_scale;
    }
    a.bpm = 0;
    a.beat = -1;
    a.bar = 0;
    a.playing = s.playing;
  }
  // A position that is not finite is reported as 0 so it does not reach the page.
  if (!std::isfinite(a.scoreMs)) a.scoreMs = 0;
  a.countInBeat = s.count_in ? s.count_in->clicks_made : 0;
  a.gapMs = s.gap;
  a.latency = s.latency;
  a.rate = sat_u32(s.anchor_rate);
  a.jump = jump;
  a.onset = onset;
  a.ended = ended;
  (void)s.anchors.push(std::move(a));  // a full ring loses the record
}

bool engine_active(const EngineState& s) { return s.playing || s.count_in.has_value() || s.metronome.running; }

void update_drone_target(EngineState& s) {
  const float want = (s.drone.on && engine_active(s)) ? 1.0f : 0.0f;
  // A new ramp is started only when the target changes; otherwise repeated calls would restart a
  // fade in progress.
  if (want != s.drone.level.target)
    s.drone.level.set(want, std::max<std::uint32_t>(rate_frames(s.sample_rate, 0.02), 1));
}

// ---- Routing ----

bool bank_live(const EngineState& s) { return s.bank && s.bank->rate == s.sample_rate; }
// An object made for another rate stays installed but takes no part in rendering or messages until
// its rate matches.
bool sampler_live(const EngineState& s) { return s.sampler && s.sampler->rate() == s.sample_rate; }
bool kit_live(const EngineState& s) { return s.kit && s.kit->rate() == s.sample_rate; }

// The packed word holds the kind in bits 0 to 7, the channel in 8 to 15 and two data bytes above
// that.
void send_midi(EngineState& s, std::uint64_t packed) {
  const auto kind = static_cast<std::uint8_t>(packed & 0xFF);
  const auto channel = static_cast<std::uint8_t>((packed >> 8) & 0xFF);
  std::uint8_t d1 = static_cast<std::uint8_t>((packed >> 16) & 0xFF);
  std::uint8_t d2 = static_cast<std::uint8_t>((packed >> 24) & 0xFF);
  std::uint8_t status;
  switch (kind) {
    case 5:
    case 6: return;
    case 1: status = 0x80; d2 = 0; break;
    case 2: status = 0xB0; break;
    case 3: status = 0xC0; d2 = 0; break;
    case 4: {
      // A bend uses both data bytes as one value, split into 7-bit halves, low half first: 8192
      // gives 0 and 64.
      const std::uint16_t v = static_cast<std::uint16_t>((packed >> 16) & 0xFFFF);
      status = 0xE0;
      d1 = v & 0x7F;
      d2 = (v >> 7) & 0x7F;
      break;
    }
    default: status = 0x90; break;
  }
  if (channel < 64 && s.routing[channel].sampled) {
    if (sampler_live(s)) s.sampler->message(channel, status, d1, d2);
    // A sampled channel does not fall back to the bank; without a live sampler the message is
    // dropped.
    return;
  }
  if (!bank_live(s)) return;
  const std::size_t synth = channel / 16;
  if (synth < s.bank->synthesizers.size()) s.bank->synthesizers[synth]->midi(channel % 16, status, d1, d2);
}

void push_routing(EngineState& s) {
  if (!s.sampler) return;
  std::array<SamplerRoute, 64> table{};
  const std::size_t n = s.sampler->instrument_count();
  for (std::size_t c = 0; c < 64; ++c) {
    ChannelRoute r = s.routing[c];
    // Channel 63 belongs to auditions, so its route comes from audition_routing and not from the
    // piece.
    if (c == 63) r = ChannelRoute{s.audition_routing.on_sampler, s.audition_routing.slot_or_program};
    // A slot the sampler has no instrument for switches the route off, so this table must be
    // rebuilt after a new sampler is installed.
    table[c] = SamplerRoute{r.sampled != 0 && r.slot < n, r.slot};
  }
  s.sampler->set_channel_table(table);
}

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

namespace {

// Channel 63 is channel 15 of synthesizer 3, since 3 * 16 + 15 = 63; hence the check for more than
// three synthesizers.
void fade_channel_63(EngineState& s) {
  if (bank_live(s) && s.bank->synthesizers.size() > 3)
    s.bank->synthesizers[3]->fade_channel(15, rate_frames(s.bank->rate, 0.004));
  if (sampler_live(s)) s.sampler->fade_channel(63);
}

template <class T>
void install(EngineState& s, std::unique_ptr<T>& slot, OwnedObject& incoming) {
  std::unique_ptr<T> next = incoming.take<T>();
  if (slot) retire(s, OwnedObject(std::move(slot)));
  slot = std::move(next);
}

// Installs a new sampler or kit. The one it replaces, if it has been rendering, stops (its
// voices, strips and reverb fade over 4 ms) and keeps rendering beside the new one until
// the fade has run; cutting it off at once would drop whatever it sounded in one frame.
void install_sampler(EngineState& s, std::unique_ptr<Sampler>& slot, FadingSampler& outgoing, std::uint64_t& since,
                     OwnedObject& incoming) {
  std::unique_ptr<Sampler> next = incoming.take<Sampler>();
  if (slot) {
    // A sampler installed at this very frame has rendered nothing yet, and one at another rate is
    // not rendered, so neither needs a fade.
    const bool sounding = slot->rate() == s.sample_rate && since != s.frame_counter;
    // There is room for one fading sampler. If it is taken, the replaced one is retired at once.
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

// The caller sets anchor_source to 1 first, so the closing report describes the metronome.
void stop_metronome_with_anchor(EngineState& s, std::uint64_t now) {
  if (!s.metronome.running) return;
  metronome_halt(s, now);
  report_position(s, now, true, false, false);
}

}  // namespace

// Applies one command at the current frame. Commands whose preconditions fail return without a
// report. Those that take over from the metronome first send its final anchor, then switch
// anchor_source to the piece.
void apply_command(EngineState& s, EngineCommand& c) {
  const std::uint64_t now = s.frame_counter;
  const double nowf = static_cast<double>(now);
  switch (c.kind) {
    case CommandKind::LoadPiece: {
      if (!c.object) return;
      if (s.metronome.running) {
        s.anchor_source = 1;
        stop_metronome_with_anchor(s, now);
      }
      s.anchor_source = 0;
      s.playing = 0;
      s.count_in.reset();
      fade_out_all(s, now);
      install(s, s.piece, c.object);
      // Read from the piece just installed, so this has to follow install().
      s.routing = s.piece->routing;
      push_routing(s);
      s.stopped_second = 0;
      s.pending_speed.reset();
      s.loop.reset();
      s.subdivision.reset();
      s.event_cursor = 0;
      s.click_cursor = 0;
      // A new piece starts with all 64 channels audible, whatever mask was set for the last one.
      s.audible_mask = ~std::uint64_t{0};
      s.loop_guard_frame = 0;
      update_drone_target(s);
      report_position(s, now, true, false, false);
      return;
    }
    case CommandKind::SetGmBank: {
      if (!c.object) return;
      GmBank* b = c.object.get<GmBank>();
      // Gains are written into the new bank before it is installed, so its first frame already has
      // the current levels.
      for (std::size_t ch = 0; ch < 64; ++ch) {
        const float g = s.channel_gains[ch];
        b->channel_gains[ch] = GainRamp{g, g, 0, 0};
        if (ch / 16 < b->synthesizers.size()) b->synthesizers[ch / 16]->set_channel_gain(ch % 16, g);
      }
      install(s, s.bank, c.object);
      if (s.piece) restore_channels_at(s, s.playing ? playhead_at(s, nowf) : s.stopped_second);
      return;
    }
    case CommandKind::SetSampler: {
      if (!c.object) return;
      Sampler* sm = c.object.get<Sampler>();
      for (std::uint8_t ch = 0; ch < 64; ++ch) sm->set_channel_gain_now(ch, s.channel_gains[ch]);
      install_sampler(s, s.sampler, s.outgoing_sampler, s.sampler_since, c.object);
      // Follows the install because the table depends on the new sampler's instrument count.
      push_routing(s);
      if (s.piece) restore_channels_at(s, s.playing ? playhead_at(s, nowf) : s.stopped_second);
      return;
    }
    case CommandKind::SetKit: {
      if (!c.object) return;
      Sampler* k = c.object.get<Sampler>();
      std::array<SamplerRoute, 64> table{};
      table[0] = SamplerRoute{k->instrument_count() > 0, 0};
      k->set_channel_table(table);
      // The kit plays through channel 0 alone at 0.7 of the click gain, so a gain of 1 gives 0.7
      // and the maximum of 2 gives 1.4.
      const float click_target = std::clamp(0.7f * s.mixer.click_gain.target, 0.0f, 2.0f);
      for (std::uint8_t ch = 0; ch < 64; ++ch) k->set_channel_gain_now(ch, ch == 0 ? click_target : 1.0f);
      install_sampler(s, s.kit, s.outgoing_kit, s.kit_since, c.object);
      return;
    }
    case CommandKind::Play: {
      if (!s.piece || s.playing || s.count_in) return;
      if (s.metronome.running) {
        s.anchor_source = 1;
        stop_metronome_with_anchor(s, now);
      }
      s.anchor_source = 0;
      start_playing(s, nowf);
      update_drone_target(s);
      return;
    }
    case CommandKind::PlayWithCountIn: {
      const double beat_ms = c.f64_b(), lead_ms = c.f64_c();
      auto valid = [](double v) { return std::isfinite(v) && v > 0 && v <= 60000; };
      if (s.playing || s.count_in || !valid(beat_ms) || !valid(lead_ms) || !s.piece) return;
      const double start = std::min(s.piece->seconds_at_tick(static_cast<double>(c.a)), s.piece->end_seconds());
      if (s.metronome.running) {
        s.anchor_source = 1;
        stop_metronome_with_anchor(s, now);
      }
      s.anchor_source = 0;
      // The start second is stored as the stopped position, which is what reports show until
      // playback begins.
      s.stopped_second = std::isfinite(start) ? start : 0;
      CountIn ci;
      // Zero beats count as 1 and anything over 8 becomes 8.
      ci.beats = c.word == 0 ? 1 : std::min<std::uint32_t>(c.word, 8);
      const double rate = static_cast<double>(s.sample_rate);
      ci.frames_per_beat = beat_ms / 1000.0 * rate;
      ci.first_click_frame = nowf;
      // The piece begins one lead after the last click. At 48000 with 4 beats of 500 ms and a lead
      // of 500 ms, that is 3 * 24000 + 24000 = 96000 frames from now.
      ci.piece_start_frame = nowf + ci.frames_per_beat * (ci.beats - 1) + rate * lead_ms / 1000.0;
      ci.clicks_made = 0;
      s.count_in = ci;
      update_drone_target(s);
      report_position(s, now, true, false, false);
      return;
    }
    case CommandKind::Pause: {
      // A count-in is tested first, then a running metronome that owns the anchors, then the
      // piece. If none applies, nothing is reported.
      if (s.count_in) {
        s.count_in.reset();
        fade_out_all(s, now);
      } else if (s.anchor_source == 1 && s.metronome.running) {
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
      // Playback is paused before the seek so that seek_to acts on a stopped engine. The command's
      // tick decides where it comes to rest.
      if (s.playing) pause_playing(s, now);
      if (s.count_in) {
        s.count_in.reset();
        fade_out_all(s, now);
      }
      seek_to(s, secs, now);
      update_drone_target(s);
      return;
    }
    case CommandKind::Seek: {
      if (!s.piece) return;
      seek_to(s, s.piece->seconds_at_tick(static_cast<double>(c.a)), now);
      return;
    }
    case CommandKind::SetSpeed: {
      const double raw = c.f64_a();
      if (!std::isfinite(raw)) return;
      const double scale = std::clamp(raw, 0.05, 4.0);
      if (s.piece && s.playing) {
        if (s.pending_speed) {
          const double f = frame_of_second(s, s.pending_speed->second);
          // An earlier change whose boundary has already passed becomes the new anchor first, so
          // the playhead below is computed at the speed in force.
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
        // The earlier boundary is kept, so a stream of speed changes cannot keep pushing the
        // switch further away.
        if (s.pending_speed) boundary = std::min(boundary, s.pending_speed->second);
        s.pending_speed = PendingSpeed{scale, boundary};
      } else {
        // With nothing playing there is no boundary to wait for, so the speed applies at once and
        // a pending one is dropped.
        s.speed_scale = scale;
        s.pending_speed.reset();
      }
      return;
    }
    case CommandKind::SetLoop: {
      // An empty or reversed range is ignored and leaves an existing loop in place.
      if (!s.piece || c.a >= c.b) return;
      s.loop = LoopRange{s.piece->seconds_at_tick(static_cast<double>(c.a)),
                         s.piece->seconds_at_tick(static_cast<double>(c.b))};
      s.loop_guard_frame = 0;
      return;
    }
    case CommandKind::ClearLoop: s.loop.reset(); return;
    case CommandKind::SetClick: s.click_on = c.arg; return;
    case CommandKind::SetClickSubdivision: s.click_subdivision = c.arg; return;
    case CommandKind::SetAudibleChannels: {
      // Bit 63 is forced on, so a mask cannot mute auditions.
      const std::uint64_t mask = c.a | (std::uint64_t{1} << 63);
      // Picks the channels that were audible and no longer are: old mask 7 and new mask 5 give 2,
      // so just channel 1 is faded.
      const std::uint64_t silenced = s.audible_mask & ~mask;
      for (std::uint8_t ch = 0; ch < 64; ++ch) {
        if (!(silenced >> ch & 1)) continue;
        if (bank_live(s) && ch / 16u < s.bank->synthesizers.size())
          s.bank->synthesizers[ch / 16]->fade_channel(ch % 16, rate_frames(s.bank->rate, 0.004));
        if (sampler_live(s)) s.sampler->fade_channel(ch);
      }
      s.audible_mask = mask;
      return;
    }
    case CommandKind::SetChannelGain: {
      const float g_raw = c.f32_word();
      if (c.arg >= 64 || !std::isfinite(g_raw)) return;
      const float g = std::clamp(g_raw, 0.0f, 2.0f);
      // Stored besides being applied, because later banks and samplers take their gains from this
      // table.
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
    case CommandKind::SetClickGain: {
      const float g = c.f32_word();
      if (std::isfinite(g)) s.mixer.click_gain.set(std::clamp(g, 0.0f, 2.0f), s.mixer.click_ramp_length);
      // Uses the mixer's target, so a rejected gain leaves the kit at the level matching the old
      // one.
      if (s.kit)
        s.kit->move_channel_gain(0, std::clamp(0.7f * s.mixer.click_gain.target, 0.0f, 2.0f),
                                 rate_frames(s.kit->rate(), 0.005));
      return;
    }
    case CommandKind::SetDrone: {
      Drone& d = s.drone;
      // Any word other than 1 turns the drone off. A word of 1 with a key above 127 changes
      // nothing.
      if (c.word != 1) {
        d.on = 0;
      } else if (c.arg < 128) {
        // Equal temperament with key 69 at 440 Hz; key 57 is 12 lower and gives 220 Hz.
        const double freq = 440.0 * std::pow(2.0, (static_cast<double>(c.arg) - 69.0) / 12.0);
        d.increment = 2 * std::numbers::pi * freq / static_cast<double>(s.sample_rate);
        const float g = c.f32_a();
        if (std::isfinite(g)) {
          const float gc = std::clamp(g, 0.0f, 2.0f);
          // A drone that is silent and not fading takes its gain at once; a sounding one ramps to
          // avoid a step.
          const bool silent = d.level.target == 0 && d.level.left == 0;
          d.gain.set(gc, silent ? 0 : std::max<std::uint32_t>(rate_frames(s.sample_rate, 0.005), 1));
        }
        d.on = 1;
      }
      update_drone_target(s);
      return;
    }
    case CommandKind::StartAudition: {
      if (!c.object) return;
      if (s.audition) fade_channel_63(s);
      Audition* a = c.object.get<Audition>();
      // Completes the fields build_audition() left at 0, now that the start frame and rate are
      // known.
      a->start_frame = nowf;
      a->frames_per_ms = static_cast<double>(s.sample_rate) / 1000.0;
      a->cursor = 0;
      a->count = std::min<std::uint64_t>(a->count, a->events.size());
      if (a->on_sampler) {
        s.audition_routing = AuditionRouting{1, a->slot_or_program};
      } else {
        s.audition_routing.on_sampler = 0;
        const std::uint8_t program = std::min<std::uint8_t>(a->slot_or_program, 127);
        send_midi(s, PieceEvent{EventKind::ProgramChange, 63, program, 0, 0, 0}.packed());
      }
      // Follows the routing change so the sampler sees the new route for channel 63 before the
      // audition is installed.
      push_routing(s);
      install(s, s.audition, c.object);
      return;
    }
    case CommandKind::StopAudition: {
      if (!s.audition) return;
      fade_channel_63(s);
      retire(s, OwnedObject(std::move(s.audition)));
      return;
    }
    case CommandKind::MetronomeStart: {
      if (s.playing) pause_playing(s, now);
      s.count_in.reset();
      fade_out_all(s, now);
      metronome_start(s, now, c.metronome, c.a);
      s.anchor_source = 1;
      update_drone_target(s);
      report_position(s, now, true, false, false);
      return;
    }
    case CommandKind::MetronomeUpdate: {
      // A running metronome gets the settings as pending and keeps its current ones for now; a
      // stopped one takes them directly.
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
  }
}

// ---- Render period ----

std::int64_t WallClock::read() const {
  // A supplied function replaces the system clock, with context passed through to it.
  if (now) return now(context);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Rate and channel count are divisors in render(), so zero becomes 1, as do negative or NaN rates.
RenderCallback::RenderCallback(std::shared_ptr<EngineBlock> block, std::shared_ptr<SharedClock> clock,
                               std::shared_ptr<StreamStats> stats, double rate, std::uint16_t channels, WallClock wall)
    : block_(std::move(block)),
      clock_(std::move(clock)),
      stats_(std::move(stats)),
      rate_(rate > 0 ? rate : 1),
      channels_(channels == 0 ? 1 : channels),
      wall_(wall) {}

namespace {

void atomic_max(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the loop ends as soon as another thread has stored a value
  // at least as large.
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// A fading sampler renders its whole slice in one go: no event reaches it any more.
void render_fading(EngineState& s, FadingSampler& f, std::size_t len, const RenderTiming& timing) {
  if (!f.sampler) return;
  if (f.sampler->rate() == s.sample_rate) {
    f.sampler->render(s.left.data(), s.right.data(), 0, len, timing);
    f.sampler->render_strips(s.left.data(), s.right.data(), len);
  }
  // Counts down even when the rate differs and nothing was rendered, so the sampler still gets
  // retired.
  f.frames_left = f.frames_left > len ? f.frames_left - len : 0;
}

void retire_faded(EngineState& s, FadingSampler& f) {
  // Waits while an object is parked, because a second one could not be parked beside it. Later
  // slices try again.
  if (f.sampler && f.frames_left == 0 && !s.parked) retire(s, OwnedObject(std::move(f.sampler)));
}

void render_slices(EngineState& s, float* out, std::size_t frames) {
  const std::uint64_t channels = s.output_channels;
  std::size_t done = 0;
  while (done < frames) {
    // The bus buffers hold kBusFrames, so larger requests are split into slices.
    const std::size_t len = std::min(frames - done, kBusFrames);
    const std::uint64_t start = s.frame_counter;
    const std::uint64_t end = start + len;
    s.slice_start = start;
    const std::uint8_t active = engine_active(s);
    if (active != s.drone.active) {
      s.drone.active = active;
      update_drone_target(s);
    }
    if (sampler_live(s)) s.sampler->begin_slice();
    if (kit_live(s)) s.kit->begin_slice();
    RenderTiming fading_timing;
    if (s.outgoing_sampler.sampler) {
      if (s.playing) {
        fading_timing.playing = true;
        // Taken before the schedulers run, so the fading sampler gets the playhead as it stood at
        // the slice start.
        fading_timing.score_seconds = playhead_at(s, static_cast<double>(start));
        fading_timing.seconds_per_frame = s.playing_scale / s.piece_rate;
      }
      if (s.outgoing_sampler.sampler->rate() == s.sample_rate) s.outgoing_sampler.sampler->begin_slice();
    }
    if (s.outgoing_kit.sampler && s.outgoing_kit.sampler->rate() == s.sample_rate) s.outgoing_kit.sampler->begin_slice();
    std::uint64_t p = start;
    if (s.anchor_source == 1 && s.metronome.running) schedule_metronome(s, p, end);
    // The count-in comes before the piece, so playback that begins there is picked up by the next
    // test within the same slice.
    if (s.count_in) schedule_count_in(s, p, end);
    if (s.playing) schedule_piece(s, p, end);
    render_range(s, p, end);
    if (sampler_live(s)) s.sampler->render_strips(s.left.data(), s.right.data(), len);
    if (kit_live(s)) s.kit->render_strips(s.left.data(), s.right.data(), len);
    render_fading(s, s.outgoing_sampler, len, fading_timing);
    render_fading(s, s.outgoing_kit, len, RenderTiming{});
    if (!s.parked && s.finished_audition) retire(s, OwnedObject(std::move(s.finished_audition)));
    retire_faded(s, s.outgoing_sampler);
    retire_faded(s, s.outgoing_kit);
    // Moved on only after rendering; until here the whole slice works from its starting frame.
    s.frame_counter = end;
    float r = s.limiter_reduction;
    const float gain = s.volume * s.master_gain;
    const float release = s.limiter_release;
    float* o = out + done * channels;
    for (std::size_t j = 0; j < len; ++j) {
      float L = (s.centre[j] + s.left[j]) * gain;
      float R = (s.centre[j] + s.right[j]) * gain;
      // A source that misbehaves must not poison the limiter or reach the device.
      if (!std::isfinite(L)) L = 0;
      if (!std::isfinite(R)) R = 0;
      // r is the share of level taken away, shrinking a little each frame. When a peak would
      // exceed 0.8 it rises at once: a peak of 1.6 gives r = 0.5 and an output of 0.8.
      r *= release;
      const float peak = std::max(std::fabs(L), std::fabs(R));
      if ((1 - r) * peak > 0.8f) r = 1 - 0.8f / peak;
      L *= 1 - r;
      R *= 1 - r;
      if (channels == 1) {
        o[0] = (L + R) * 0.5f;
      } else {
        o[0] = L;
        o[1] = R;
        // Channels past the second get the average of left and right, as does mono output.
        for (std::uint64_t ch = 2; ch < channels; ++ch) o[ch] = (L + R) * 0.5f;
      }
      o += channels;
    }
    s.limiter_reduction = r;
    done += len;
  }
}

}  // namespace

// Called by the device for each buffer. Statistics and the wall clock are updated before the lock
// is tried, so they advance in silent periods too, while engine state is touched only between a
// successful try_lock and the final unlock.
void RenderCallback::render(float* out, std::size_t samples, const StreamTiming& timing) {
  // 1. statistics
  stats_->callbacks.fetch_add(1, std::memory_order_relaxed);
  const std::size_t frames_in = samples / channels_;
  // Frames between this callback and the moment its audio is heard: 10 ms at 48000 is 480. A
  // negative difference becomes 0 in sat_u32.
  const double latency_f = std::round(static_cast<double>(timing.play_ns - timing.callback_ns) / 1e9 * rate_);
  const std::uint32_t latency = sat_u32(latency_f);
  atomic_max(stats_->max_frames, frames_in);
  stats_->last_frames.store(frames_in, std::memory_order_relaxed);
  std::optional<double> interval;
  if (previous_callback_) {
    const std::int64_t d = timing.callback_ns - *previous_callback_;
    if (d >= 0) {
      atomic_max(stats_->max_interval_ns, static_cast<std::uint64_t>(d));
      const double secs = static_cast<double>(d) / 1e9;
      interval = secs;
      // Late means over one and a half buffers but under a second. With 480 frames at 48000 the
      // buffer lasts 10 ms, so the limit is 15 ms; longer silences are treated as gaps below.
      if (1.5 * (static_cast<double>(frames_in) / rate_) < secs && secs < 1.0)
        stats_->late.fetch_add(1, std::memory_order_relaxed);
    }
  }
  previous_callback_ = timing.callback_ns;
  latest_play_ = timing.play_ns;
  // 2. wall clock
  const std::int64_t wall = wall_.read();
  std::optional<double> elapsed;
  // A wall clock that was set back gives no elapsed time instead of a negative one.
  if (previous_wall_ && wall >= *previous_wall_) elapsed = static_cast<double>(wall - *previous_wall_) / 1e9;
  previous_wall_ = wall;
  if (wall >= 0) stats_->last_period_wall_ns.store(wall, std::memory_order_relaxed);
  // 3. try-lock
  if (!block_->try_lock()) {
    // The frame counter stays put, so the engine resumes where it was once the lock is free.
    std::fill(out, out + samples, 0.0f);
    return;
  }
  EngineState& s = block_->state();
  // 4. shared clock
  if (wall >= 0) {
    // Pairs the current frame with the wall time at which it will be heard, which time_anchor()
    // uses to date anchors.
    const std::int64_t heard = wall + (timing.play_ns - timing.callback_ns);
    clock_->publish(s.frame_counter, heard > 0 ? static_cast<std::uint64_t>(heard) : 0);
  }
  // 5. stream gap
  const std::size_t frames = samples / s.output_channels;
  std::optional<double> g;
  if (elapsed) g = elapsed;
  // Takes the longer of the two measurements, so a pause that one clock misses is still noticed.
  if (interval) g = g ? std::max(*g, *interval) : *interval;
  if (g && *g >= 1.0 && engine_active(s)) {
    // One buffer's duration is normal and is taken off: 2.01 s with a 10 ms buffer is a gap of 2
    // s, stored as 2000 ms.
    const double gap = std::max(*g - static_cast<double>(frames_in) / rate_, 0.0);
    s.gap = gap * 1000.0;
    EngineCommand pause = EngineCommand::pause();
    apply_command(s, pause);
    // The gap is set just around this pause, so its anchor carries the value and later ones do
    // not.
    s.gap = 0;
  }
  // 6-8
  s.latency = latency;
  drain_commands(s);
  // Reported after the commands are drained, so the anchor shows their effect.
  if (s.jump_report_pending) {
    s.jump_report_pending = 0;
    report_position(s, s.frame_counter, true, false, false);
  }
  // 10. periodic anchor
  if (s.next_anchor_frame < s.frame_counter + frames) {
    report_position(s, s.frame_counter, false, false, false);
    s.next_anchor_frame += s.anchor_interval;
    // If the schedule has fallen behind, it restarts from the current frame rather than sending a
    // burst to catch up.
    if (s.next_anchor_frame <= s.frame_counter) s.next_anchor_frame = s.frame_counter + s.anchor_interval;
  }
  render_slices(s, out, frames);
  // A buffer not a whole number of frames gets silence in its tail.
  std::fill(out + frames * s.output_channels, out + samples, 0.0f);
  block_->unlock();
}

}  // namespace quav::engine
