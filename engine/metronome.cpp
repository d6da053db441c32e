// The stand-alone metronome (clicks or a shipped drum beat) and the count-in before a piece.
#include <algorithm>
#include <cmath>

#include "engine/engine_state.hpp"

namespace quav::engine {

// Null sends callers to the plain click path. A beat with no ticks or no bars is refused because
// schedule_metronome divides by the first and takes a remainder by the second.
const ShippedBeat* Metronome::drum_beat() const {
  if (current.sound.kind != kSoundDrumBeat || !beats || current.sound.beat >= beats->size()) return nullptr;
  const ShippedBeat* b = &(*beats)[current.sound.beat];
  return b->beat_ticks() == 0 || b->bars == 0 ? nullptr : b;
}

namespace {

// The ramp rises in whole steps counted from bar 0 and stops at the target: start 80, increase 5,
// every 4 gives 90 at bar 9, since 9 / 4 is 2 steps. An `every` of 0 counts as 1, which avoids
// dividing by zero.
double tempo_at_bar(const MetronomeSettings& st, std::uint64_t bar) {
  if (st.has_ramp) {
    const std::uint64_t every = std::max<std::uint16_t>(st.ramp.every, 1);
    const double steps = static_cast<double>(bar / every);
    return std::min<double>(st.ramp.target, st.ramp.start + steps * st.ramp.increase);
  }
  return st.bpm;
}

// At 120 beats a minute and 48000 frames a second this is 24000. The floor of 1 keeps a zero or
// negative tempo from giving an infinite or backward beat.
double frames_per_beat(double tempo, double rate) { return 60.0 / std::max(tempo, 1.0) * rate; }

// Units are beats counted since the start; `position0` is the unit that falls on `frame0`.
double frame_of_unit(const Metronome& m, double u) { return m.frame0 + (u - m.position0) * m.frames_per_unit; }

// Advances the caller's state, so the same seed gives the same run of skipped beats.
std::uint64_t split_mix(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint32_t beats_per_bar(const Metronome& m) {
  if (const ShippedBeat* b = m.drum_beat()) return b->beats;
  return std::clamp<std::uint32_t>(m.current.beats, 1, 8);
}

// Runs once per beat, before that beat sounds. Settings that leave the drum beat unchanged apply
// at once; a change of drum beat, or between clicks and a drum beat, may have to wait for a
// boundary.
void handle_pending(Metronome& m) {
  if (!m.pending) return;
  MetronomeSettings p = *m.pending;
  m.pending.reset();
  if (m.countin_active) {
    m.current = p;
    m.bars_played = 0;
    return;
  }
  const ShippedBeat* old_beat = m.drum_beat();
  MetronomeSettings probe = m.current;
  probe.sound = p.sound;
  // A scratch metronome resolves the new sound through drum_beat without disturbing the running
  // one.
  Metronome tmp;
  tmp.current = probe;
  tmp.beats = m.beats;
  const ShippedBeat* new_beat = tmp.drum_beat();
  if (old_beat == new_beat) {
    m.current = p;
    return;
  }
  bool boundary = true;
  if (old_beat) {
    // A running drum beat gives way only at the end of its bar or on a quarter note: with unit 8,
    // beat 2 qualifies (8 % 8 is 0) and beat 3 does not (12 % 8 is 4).
    const std::uint32_t unit = old_beat->unit;
    boundary = m.beat_in_bar >= old_beat->beats || (unit != 0 && (m.beat_in_bar * 4) % unit == 0);
  }
  if (boundary) {
    const std::uint32_t old_b = beats_per_bar(m);
    // A full bar is normally counted by schedule_metronome on this same beat, but the reset below
    // hides it, so it is counted here.
    if (m.beat_in_bar != 0 && m.beat_in_bar >= old_b) ++m.bar;
    m.current = p;
    m.beat_in_bar = 0;
    m.bars_played = 0;
    m.window_set = false;
  } else {
    // Tempo and the other settings take effect now, while the old sound plays on; `pending` is set
    // again so the next beat retries the switch.
    const MetronomeSound keep = m.current.sound;
    m.current = p;
    m.current.sound = keep;
    m.pending = p;
  }
}

}  // namespace

// Places unit 0 exactly on `now`, so the first beat is due at once. The `frames_per_unit` of 1
// only holds until that beat computes the real length. `m.rate` must already be set.
void metronome_start(EngineState& s, std::uint64_t now, const MetronomeSettings& st, std::uint64_t seed) {
  Metronome& m = s.metronome;
  m.current = st;
  m.pending.reset();
  m.skip_state = seed;
  m.frame0 = static_cast<double>(now);
  m.position0 = 0;
  m.frames_per_unit = 1;
  m.beat_counter = 0;
  m.countin_active = st.countIn == 1;
  m.countin_clicks = 0;
  m.beat_in_bar = 0;
  m.bar = st.startBar;
  m.bars_played = 0;
  m.window_set = false;
  m.sub_next = 0;
  m.sub_parts = 0;
  m.first_bar_pending = 1;
  m.first_beat_done = 0;
  m.anchor_beat = -1;
  m.tempo = tempo_at_bar(st, m.bar);
  m.first_bar_frame = static_cast<double>(now);
  // Four count-in beats come before the first bar: 96000 frames at 120 beats a minute and 48000
  // frames a second.
  if (st.countIn == 1) m.first_bar_frame += 4 * 60.0 / std::max(m.tempo, 1.0) * m.rate;
  m.running = 1;
  s.anchor_source = AnchorSource::Metronome;
}

void metronome_halt(EngineState& s, std::uint64_t frame) {
  Metronome& m = s.metronome;
  if (!m.running) return;
  // Negative when stopped during the count-in, because the first bar still lies ahead.
  m.stopped_score_ms = (static_cast<double>(frame) - m.first_bar_frame) / m.rate * 1000.0;
  m.running = 0;
  m.pending.reset();
  m.sub_next = 0;
  m.sub_parts = 0;
  m.window_set = false;
  m.next_hit = m.end_hit = 0;
  fade_out_all(s, frame);
}

// Renders up to each event due before `e`, fires it and moves `p` there. On return the frames from
// `p` to `e` are still to be rendered by the caller.
void schedule_metronome(EngineState& s, std::uint64_t& p, std::uint64_t e) {
  Metronome& m = s.metronome;
  // What comes next: a subdivision click within the beat, a drum-beat hit, or the next beat.
  enum class Next { SubdivisionClick, BeatHit, Beat };
  while (s.anchor_source == AnchorSource::Metronome && m.running) {
    const ShippedBeat* beat = m.drum_beat();
    double u;
    Next next;
    if (m.sub_next > 0 && m.sub_parts > 0) {
      u = m.sub_start + static_cast<double>(m.sub_next) / m.sub_parts;
      next = Next::SubdivisionClick;
    } else if (beat && m.window_set && m.next_hit < m.end_hit && m.next_hit < beat->hits.size()) {
      // Turns the hit's tick into beats: with 480 ticks a beat, offset 1920 and window start 7,
      // tick 2160 falls at 7.5.
      u = static_cast<double>(beat->hits[m.next_hit].tick - m.tick_offset) / static_cast<double>(beat->beat_ticks()) +
          m.window_start;
      next = Next::BeatHit;
    } else {
      u = static_cast<double>(m.beat_counter);
      next = Next::Beat;
    }
    const double exact = frame_of_unit(m, u);
    // An overdue event sounds at `p`, since earlier frames are already rendered. `exact` stays
    // unrounded so that rounding does not build up from beat to beat.
    const std::uint64_t f = std::max(round_frame(exact), p);
    if (f >= e) return;
    render_range(s, p, f);
    p = f;
    if (next == Next::SubdivisionClick) {
      if (!m.current.muted) start_click(s.mixer, f, kClick, 1.0f);
      // Wraps to 0 after the last part, which ends the subdivision: three parts click at 1 and 2,
      // then the next beat takes over.
      m.sub_next = (m.sub_next + 1) % m.sub_parts;
      continue;
    }
    if (next == Next::BeatHit) {
      const BeatHit& h = beat->hits[m.next_hit];
      if (!m.current.muted) play_beat_hit(s, f, h.key, h.velocity);
      ++m.next_hit;
      continue;
    }
    ++m.beat_counter;
    handle_pending(m);
    // Read again because handle_pending may have switched the sound.
    beat = m.drum_beat();
    double fpu;
    if (m.countin_active) {
      m.tempo = tempo_at_bar(m.current, m.bar);
      const double F = frames_per_beat(m.tempo, m.rate);
      const std::uint32_t n = m.countin_clicks;
      start_click(s.mixer, f, n == 0 ? kAccentClick : kClick, 1.0f);
      m.anchor_beat = static_cast<std::int32_t>(n);
      // Recomputed on each click so a tempo change moves the first bar: at click 1 it lies three
      // beats ahead.
      m.first_bar_frame = exact + (4.0 - n) * F;
      m.countin_clicks = n + 1;
      if (m.countin_clicks >= 4) m.countin_active = 0;
      fpu = F;
    } else {
      const std::uint32_t B = beats_per_bar(m);
      // Only an exact match completes a bar. A larger value means new settings shortened the bar
      // midway, say from 8 beats to 4 at beat 6, so it restarts uncounted.
      if (m.beat_in_bar == B) {
        m.beat_in_bar = 0;
        ++m.bar;
        ++m.bars_played;
      } else if (m.beat_in_bar > B) {
        m.beat_in_bar = 0;
      }
      m.tempo = tempo_at_bar(m.current, m.bar);
      const double F = frames_per_beat(m.tempo, m.rate);
      if (m.first_bar_pending) {
        m.first_bar_frame = exact;
        m.first_bar_pending = 0;
      }
      if (beat) {
        const std::uint64_t bt = beat->beat_ticks();
        // Opens with a crash on key 49 unless the pattern's first beat already holds a cymbal. The
        // early break relies on hits sorted by tick.
        if (!m.first_beat_done && !m.current.muted) {
          bool has_cymbal = false;
          for (const BeatHit& h : beat->hits) {
            if (h.tick >= bt) break;
            if (h.key == 49 || h.key == 52 || h.key == 55 || h.key == 57) has_cymbal = true;
          }
          if (!has_cymbal) play_beat_hit(s, f, 49, 127);
        }
        const std::uint64_t pattern_bar = m.bars_played % beat->bars;
        // The start of this beat within the pattern: beat 1 of the second bar, at 4 beats of 480
        // ticks, gives (1 + 4) * 480 = 2400.
        m.tick_offset = (m.beat_in_bar + pattern_bar * B) * bt;
        m.window_start = u;
        auto lower = [&](std::uint64_t t) {
          return static_cast<std::uint64_t>(
              std::lower_bound(beat->hits.begin(), beat->hits.end(), t,
                               [](const BeatHit& h, std::uint64_t v) { return h.tick < v; }) -
              beat->hits.begin());
        };
        // Hits from `next_hit` up to but not including `end_hit` belong to this beat, so one on
        // the boundary plays once, with the later beat.
        m.next_hit = lower(m.tick_offset);
        m.end_hit = lower(m.tick_offset + bt);
        m.window_set = true;
      } else {
        const bool accented = (m.current.accents >> (m.beat_in_bar % 8)) & 1;
        bool skipped = false;
        // The first beat of a bar and accented beats are exempt and draw no random number. A
        // skipped beat also loses its subdivisions.
        if (!accented && m.beat_in_bar > 0 && m.current.skipPercent > 0)
          skipped = split_mix(m.skip_state) % 100 < m.current.skipPercent;
        if (!skipped) {
          if (!m.current.muted) start_click(s.mixer, f, accented ? kAccentClick : kClick, 1.0f);
          if (m.current.subdivision != kSubdivisionNone) {
            m.sub_parts = m.current.subdivision == kSubdivisionEighth ? 2 : 3;
            m.sub_start = u;
            m.sub_next = 1;
          }
        }
      }
      m.first_beat_done = 1;
      m.anchor_beat = static_cast<std::int32_t>(m.beat_in_bar);
      ++m.beat_in_bar;
      // Tempo counts quarter notes, so a drum beat in eighths (unit 8) has beats half as long.
      fpu = F * (beat ? 4.0 / beat->unit : 1.0);
    }
    // Re-anchors the line at this beat before changing its slope; otherwise the new length would
    // apply back to the old anchor and shift the beats to come.
    if (fpu != m.frames_per_unit) {
      m.frame0 = exact;
      m.position0 = u;
      m.frames_per_unit = fpu;
    }
    report_position(s, f, false, true, false);
  }
}

void schedule_count_in(EngineState& s, std::uint64_t& p, std::uint64_t e) {
  while (s.count_in) {
    CountIn& ci = *s.count_in;
    const std::uint32_t n = ci.clicks_made;
    // After the last click, the piece start is the one remaining event.
    const double exact = n < ci.beats ? ci.first_click_frame + n * ci.frames_per_beat : ci.piece_start_frame;
    const std::uint64_t f = std::max(round_frame(exact), p);
    if (f >= e) return;
    render_range(s, p, f);
    p = f;
    if (n >= ci.beats) {
      // Copied first because the reset destroys the count-in that `ci` refers to.
      const double start = ci.piece_start_frame;
      s.count_in.reset();
      start_playing(s, start);
      return;
    }
    start_click(s.mixer, f, n == 0 ? kAccentClick : kClick, 1.0f);
    ci.clicks_made = n + 1;
    report_position(s, f, false, true, false);
  }
}

}  // namespace quav::engine
