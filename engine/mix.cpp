// The block mix: drone and click voices into the centre bus, the General-MIDI bank and
// the samplers into the left and right buses, and the audition's frame-exact events.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/engine_state.hpp"

namespace quav::engine {

namespace {

constexpr std::array<float, kBuiltinSampleCount> kClickGains{0.7855363f,  0.7855363f,  60.0f / 127, 60.0f / 127,
                                                             60.0f / 127, 60.0f / 127, 33.0f / 127};

// The first synthesizer writes straight into the output and must run even when silent, since the
// others add to what it leaves there. Callers must rule out an empty bank. The scratch buffers
// need room for 1024 frames.
void render_gm_bank(GmBank& bank, float* left, float* right, std::size_t frames) {
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min<std::size_t>(frames - done, 1024);
    bank.synthesizers[0]->render(left + done, right + done, n);
    for (std::size_t k = 1; k < bank.synthesizers.size(); ++k) {
      GmSynthesizer& syn = *bank.synthesizers[k];
      if (syn.active_voices() == 0) continue;
      syn.render(bank.left_scratch.data(), bank.right_scratch.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        left[done + i] += bank.left_scratch[i];
        right[done + i] += bank.right_scratch[i];
      }
    }
    done += n;
  }
}

// While any channel ramps, the block is cut into steps of up to 64 frames and each step takes the
// gain its ramp reaches at the step's last frame. With no ramp running it renders in one call.
void mix_bank(EngineState& s, float* left, float* right, std::size_t n) {
  GmBank& bank = *s.bank;
  if (bank.synthesizers.empty()) {
    // The buses are not cleared beforehand, so an empty bank has to write silence itself.
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    return;
  }
  bool ramping = false;
  for (const GainRamp& g : bank.channel_gains) ramping |= g.left > 0;
  if (!ramping) {
    render_gm_bank(bank, left, right, n);
    return;
  }
  std::size_t done = 0;
  while (done < n) {
    const std::size_t m = std::min<std::size_t>(n - done, 64);
    for (std::size_t ch = 0; ch < kChannelCount; ++ch) {
      GainRamp& g = bank.channel_gains[ch];
      if (g.left == 0) continue;
      const float at_end = g.at(m - 1);
      if (GmSynthesizer* synth = bank.synthesizer_for(ch)) synth->set_channel_gain(synthesizer_channel(ch), at_end);
      g.advance(m);
    }
    render_gm_bank(bank, left + done, right + done, m);
    done += m;
  }
}

}  // namespace

// Takes the first free voice, or else cuts off the one that started earliest. The all-ones release
// frame means the click plays to the end of its sample unless a release is set later.
void start_click(Mixer& m, std::uint64_t frame, BuiltinSample sample, float factor) {
  if (sample >= kBuiltinSampleCount) return;
  ClickVoice* slot = nullptr;
  for (ClickVoice& v : m.voices)
    if (!v.active) {
      slot = &v;
      break;
    }
  if (!slot) {
    slot = &m.voices[0];
    for (ClickVoice& v : m.voices)
      if (v.start_frame < slot->start_frame) slot = &v;
  }
  *slot =
      ClickVoice{frame, ~std::uint64_t{0}, 1.0, 0.0, static_cast<double>(factor) * kClickGains[sample], sample, 1, 0};
}

// A live kit gets the note as a MIDI note-on. Otherwise the key is mapped through `drum_keys` to
// one of five built-in samples, and keys with no mapping stay silent.
void play_beat_hit(EngineState& s, std::uint64_t frame, std::uint8_t key, std::uint8_t velocity) {
  if (kit_live(s)) {
    s.kit->message(kKitChannel, 0x90, key, velocity);
    return;
  }
  if (key >= 128 || !s.drum_keys[key].present) return;
  BuiltinSample sample;
  switch (s.drum_keys[key].key) {
    case 36: sample = kKickSample; break;
    case 38: sample = kSnareSample; break;
    case 42: sample = kClosedHatSample; break;
    case 46: sample = kOpenHatSample; break;
    case 49: sample = kCrashSample; break;
    default: return;
  }
  // Velocity 120 is unity, so 127 plays slightly louder, at about 1.06.
  start_click(s.mixer, frame, sample, static_cast<float>(velocity) / 120.0f);
}

// Fills the frames from `from` to `to` in the slice buffers, where index 0 is `slice_start`;
// `from` must not lie before it.
void mix_block(EngineState& s, std::uint64_t from, std::uint64_t to, const RenderTiming& timing) {
  if (to <= from) return;
  const std::size_t n = static_cast<std::size_t>(to - from);
  const std::size_t off = static_cast<std::size_t>(from - s.slice_start);
  float* centre = s.centre.data() + off;
  float* left = s.left.data() + off;
  float* right = s.right.data() + off;
  std::fill(centre, centre + n, 0.0f);

  Drone& d = s.drone;
  // The second test catches a drone about to rise; the first keeps it sounding until a fade to
  // zero has run out.
  if (d.level.left > 0 || d.level.target != 0) {
    constexpr double two_pi = 2 * std::numbers::pi;
    for (std::size_t i = 0; i < n; ++i) {
      centre[i] += static_cast<float>(std::sin(d.phase)) * d.level.at(i) * 0.15f * d.gain.at(i);
      d.phase += d.increment;
      // A single subtraction is enough only while the increment stays below a full turn.
      if (d.phase >= two_pi) d.phase -= two_pi;
    }
    d.level.advance(n);
    d.gain.advance(n);
  }

  Mixer& mx = s.mixer;
  for (ClickVoice& v : mx.voices) {
    if (!v.active) continue;
    const std::vector<float>& smp = mx.samples[v.sample];
    // A voice starting inside this block begins at its own offset, and one starting beyond it gets
    // `n` and is left for a later block. A voice already running resumes where its sample left
    // off.
    std::size_t i =
        v.start_frame > from ? static_cast<std::size_t>(std::min<std::uint64_t>(v.start_frame - from, n)) : 0;
    for (; i < n; ++i) {
      const std::uint64_t F = from + i;
      const std::uint64_t p = F - v.start_frame;
      if (p >= smp.size()) {
        v = ClickVoice{};
        break;
      }
      if (F >= v.release_frame) {
        if (!v.releasing) {
          // Fixed once from the level at release, so the fade is a straight line to zero over
          // `click_release` frames.
          v.release_step = v.level / mx.click_release;
          v.releasing = 1;
        }
        v.level -= v.release_step;
        if (v.level <= 0) {
          v = ClickVoice{};
          break;
        }
      }
      centre[i] += static_cast<float>(mx.click_gain.at(i) * v.level * smp[p] * v.gain);
    }
  }
  // Advanced once after all voices have read it, so they share the same ramp.
  mx.click_gain.advance(n);

  if (bank_live(s)) {
    mix_bank(s, left, right, n);
  } else {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
  }
  // The samplers come after the bank, which overwrites both buses. They take the buffers from the
  // slice start plus an offset, not the shifted pointers.
  if (sampler_live(s)) s.sampler->render(s.left.data(), s.right.data(), off, n, timing);
  if (kit_live(s)) s.kit->render(s.left.data(), s.right.data(), off, n, RenderTiming{});
}

// Splits the range at each audition event due in it, so that the event takes effect on its exact
// frame, then mixes the remainder.
void render_range(EngineState& s, std::uint64_t from, std::uint64_t to) {
  RenderTiming timing;
  if (s.playing) {
    timing.playing = true;
    timing.score_seconds = playhead_at(s, static_cast<double>(from));
    timing.seconds_per_frame = s.playing_scale / s.piece_rate;
  }
  while (s.audition && s.audition->cursor < s.audition->count) {
    Audition& a = *s.audition;
    const AuditionEvent& ev = a.events[a.cursor];
    // An event already overdue fires at the start of the range. Several on one frame are handled
    // in turn, with empty mixes between them.
    const std::uint64_t ef = std::max(round_frame(ev.time * a.frames_per_ms + a.start_frame), from);
    if (ef >= to) break;
    mix_block(s, from, ef, timing);
    // Keeps the score time in step with `from`, which moves to the event's frame below.
    if (timing.playing) timing.score_seconds += static_cast<double>(ef - from) * timing.seconds_per_frame;
    ++a.cursor;
    if (a.on_sampler) {
      if (sampler_live(s)) {
        const std::uint32_t rate = s.sampler->rate();
        if (ev.velocity > 0) {
          if (s.sampler->plays_channel(kAuditionChannel)) {
            // Chokes what still rings on the same string over 0.008 seconds, and at least one
            // frame. String 0 skips this.
            if (ev.string != 0)
              s.sampler->choke_string(kAuditionChannel, ev.string,
                                      std::max<std::uint32_t>(rate_frames(rate, 0.008), 1));
            SamplerNote note;
            note.channel = kAuditionChannel;
            note.key = ev.key;
            note.string = ev.string;
            note.note_id = ev.index;
            s.sampler->start_note(note, ev.velocity, 0);
          }
        } else if (ev.release > 0) {
          // With velocity 0, a release time in milliseconds fades the note by its index; without
          // one the note is ended with a pluck.
          const std::uint32_t fade = std::max<std::uint32_t>(rate_frames(rate, ev.release / 1000.0), 1);
          s.sampler->release_note(kAuditionChannel, ev.index, fade);
        } else {
          Pluck p;
          p.channel = kAuditionChannel;
          p.string = ev.string;
          p.key = ev.key;
          s.sampler->end_note(ev.index, p);
        }
      }
    } else {
      const EventKind k = ev.velocity > 0 ? EventKind::NoteOn : EventKind::NoteOff;
      const auto key = static_cast<std::uint8_t>(ev.key & 0x7F);
      send_midi(s, PieceEvent{k, kAuditionChannel, key, ev.velocity, 0, 0}.packed());
    }
    // Handed over instead of destroyed here. If the slot is still occupied the audition stays put,
    // and its spent cursor ends the loop.
    if (a.cursor >= a.count && !s.finished_audition) s.finished_audition = std::move(s.audition);
    from = ef;
  }
  mix_block(s, from, to, timing);
}

}  // namespace quav::engine
