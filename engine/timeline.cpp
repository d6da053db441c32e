// The piece's transport on the audio thread: conversions, start, pause, seek, speed
// boundaries, channel restore and the walk through a slice.
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/engine_state.hpp"

namespace quav::engine {

// Piece seconds run in a straight line from the anchor pair, so the result is right for a past or
// future frame as long as the anchor holds. With anchor_frame 48000, anchor_second 2, piece_rate
// 48000 and playing_scale 0.5, frame 96000 gives 48000 * 0.5 / 48000 + 2 = 2.5.
double playhead_at(const EngineState& s, double frame) {
  if (!s.playing) return s.stopped_second;
  return (frame - s.anchor_frame) * s.playing_scale / s.piece_rate + s.anchor_second;
}

// The inverse of the running case of playhead_at: in its example, second 2.5 gives frame 96000.
// The result keeps its fraction and is negative for a second far enough before the anchor.
double frame_of_second(const EngineState& s, double second) {
  return (second - s.anchor_second) * s.piece_rate / s.playing_scale + s.anchor_frame;
}

namespace {

// The low four bits stay 0, since the channel travels separately to send_to_channel.
std::uint8_t status_of(EventKind k) {
  switch (k) {
    case EventKind::NoteOff: return 0x80;
    case EventKind::ControlChange: return 0xB0;
    case EventKind::ProgramChange: return 0xC0;
    case EventKind::PitchBend: return 0xE0;
    default: return 0x90;
  }
}

void send_now(EngineState& s, std::uint8_t channel, EventKind kind, std::uint8_t d1, std::uint8_t d2) {
  send_to_channel(s, channel, status_of(kind), d1, d2);
}

}  // namespace

// Works in two stages: the nearest snapshot gives each used channel a full state, then the
// controller, program and bend events between it and `second` are replayed. Notes in that stretch
// are left out, so none sounds.
void restore_channels_at(EngineState& s, double second) {
  if (!s.piece) return;
  const Piece& pc = *s.piece;
  const PassSnapshot& snap = pc.snapshot_at(pc.tick_at_seconds(second));
  for (std::uint8_t c = 0; c < kChannelCount; ++c) {
    if (!(pc.used_channels >> c & 1)) continue;
    const ChannelState& st = snap.channels[c];
    const auto cc = EventKind::ControlChange;
    // Bank goes before program, because a synthesizer applies a bank select at the next program
    // change.
    send_now(s, c, cc, 0, st.bank);
    send_now(s, c, EventKind::ProgramChange, st.program, 0);
    send_now(s, c, cc, 1, st.modulation);
    send_now(s, c, cc, 7, st.volume);
    send_now(s, c, cc, 10, st.pan);
    send_now(s, c, cc, 11, st.expression);
    send_now(s, c, cc, 64, st.sustain);
    // Selecting RPN 0,0 makes data entry (controller 6) set the bend range. The piece's own RPN
    // selection goes back afterwards, or its next data entry would land on the bend range.
    send_now(s, c, cc, 101, 0);
    send_now(s, c, cc, 100, 0);
    send_now(s, c, cc, 6, st.bend_range);
    send_now(s, c, cc, 101, st.rpn_msb);
    send_now(s, c, cc, 100, st.rpn_lsb);
    // A 14-bit bend goes out as two 7-bit halves, low first: 8192 becomes 0 and 64.
    send_now(s, c, EventKind::PitchBend, static_cast<std::uint8_t>(st.bend % 128),
             static_cast<std::uint8_t>(st.bend / 128));
  }
  // Stops at the cursor from which playback continues, so events from there on are left to
  // schedule_piece.
  const std::uint64_t until = pc.event_cursor_at(second);
  for (std::uint64_t i = snap.first_event; i < until && i < pc.events.size(); ++i) {
    const PieceEvent& e = pc.events[i];
    if (e.kind == EventKind::ControlChange || e.kind == EventKind::ProgramChange || e.kind == EventKind::PitchBend)
      send_midi(s, e.packed());
  }
}

void restore_piece_channels(EngineState& s, double frame) {
  if (s.piece) restore_channels_at(s, s.playing ? playhead_at(s, frame) : s.stopped_second);
}

void start_playing(EngineState& s, double frame) {
  if (!s.piece) return;
  const Piece& pc = *s.piece;
  const double end = pc.end_seconds();
  // Written as a negation so that NaN, like a position at or past the end, restarts from 0.
  if (!(s.stopped_second < end)) s.stopped_second = 0;
  // The anchor, scale and rate must be in place before `playing` is set, since from then on the
  // conversions depend on them.
  s.anchor_frame = frame;
  s.anchor_second = s.stopped_second;
  s.playing_scale = s.speed_scale;
  s.piece_rate = s.anchor_rate;
  restore_channels_at(s, s.stopped_second);
  s.event_cursor = pc.event_cursor_at(s.stopped_second);
  s.click_cursor = pc.click_cursor_at(s.stopped_second);
  // A subdivision left over from a pause goes on only if the start position still lies inside its
  // span.
  if (s.subdivision) {
    PieceSubdivision& d = *s.subdivision;
    const double t = pc.tick_at_seconds(s.stopped_second);
    bool keep = t >= d.from_tick && t < d.to_tick && d.next_part < d.parts;
    if (keep) {
      // Skips the parts already behind t but keeps one exactly on it. With a span of 0 to 960 in 4
      // parts and t = 300, part 1 (tick 240) is passed and part 2 (tick 480) comes next.
      std::uint32_t part = d.next_part;
      while (part < d.parts && d.from_tick + part * (d.to_tick - d.from_tick) / d.parts < t) ++part;
      if (part < d.parts)
        d.next_part = part;
      else
        keep = false;
    }
    if (!keep) s.subdivision.reset();
  }
  s.playing = 1;
  s.loop_guard_frame = 0;
  report_position(s, round_frame(frame), true, false, false);
}

void pause_playing(EngineState& s, std::uint64_t frame) {
  // Read while `playing` is still set; afterwards playhead_at would return the old stopped_second.
  double p = playhead_at(s, static_cast<double>(frame));
  if (s.piece) {
    const Piece& pc = *s.piece;
    // The stop position is held back to the earliest event, click or subdivision not yet played.
    // Frames are whole, so the playhead may already be a fraction past such an item, and resuming
    // from there could skip it.
    if (s.event_cursor < pc.events.size())
      p = std::min(p, pc.seconds_at_tick(static_cast<double>(pc.events[s.event_cursor].tick)));
    if (s.click_cursor < pc.clicks.size())
      p = std::min(p, pc.seconds_at_tick(static_cast<double>(pc.clicks[s.click_cursor].tick)));
    if (s.subdivision) {
      const PieceSubdivision& d = *s.subdivision;
      p = std::min(p, pc.seconds_at_tick(d.from_tick + (d.to_tick - d.from_tick) * d.next_part / d.parts));
    }
  }
  s.stopped_second = std::isfinite(p) ? p : 0;
  s.playing = 0;
  // The boundary will not be reached once stopped, so the waiting speed is taken now and the next
  // start uses it.
  if (s.pending_speed) {
    s.speed_scale = s.pending_speed->scale;
    s.pending_speed.reset();
  }
  fade_out_all(s, frame);
}

void seek_to(EngineState& s, double second, std::uint64_t frame) {
  if (!s.piece) return;
  const Piece& pc = *s.piece;
  s.subdivision.reset();
  // Positive infinity is clamped to the end here; NaN passes through std::min and is turned into 0
  // by the next check.
  second = std::min(second, pc.end_seconds());
  if (!std::isfinite(second)) second = 0;
  if (s.playing) {
    release_piece_voices(s, frame);
    restore_channels_at(s, second);
    s.anchor_frame = static_cast<double>(frame);
    s.anchor_second = second;
    s.playing_scale = s.speed_scale;
    s.piece_rate = s.anchor_rate;
    s.event_cursor = pc.event_cursor_at(second);
    s.click_cursor = pc.click_cursor_at(second);
    // The boundary belonged to the old position, so the new speed applies from the seek itself.
    if (s.pending_speed) {
      s.speed_scale = s.playing_scale = s.pending_speed->scale;
      s.pending_speed.reset();
    }
    s.loop_guard_frame = 0;
  } else {
    s.stopped_second = second;
  }
  // A running metronome keeps the anchor source, and the seek then goes unreported.
  if (!s.metronome.running) {
    s.anchor_source = AnchorSource::Piece;
    report_position(s, frame, true, false, false);
  }
}

// Gives the second at which a new speed may take over: the next beat, or a quarter second of real
// time if that comes sooner, as 0.25 * scale piece seconds last 0.25 s at that scale. Needs a
// loaded piece.
double speed_boundary(const EngineState& s, double second, double scale) {
  const Piece& pc = *s.piece;
  const double t = pc.tick_at_seconds(second);
  const double bt = static_cast<double>(pc.beatTicks);
  // The small addend counts a tick just short of a beat as on it. With 480 ticks a beat, 959.9999
  // is treated as 960, so the next beat is 1440 and not 960 again.
  const double b = (std::floor(t / bt + 0.000001) + 1) * bt;
  return std::min(pc.seconds_at_tick(b), second + 0.25 * scale);
}

void release_piece_voices(EngineState& s, std::uint64_t frame) {
  // Taking the minimum never postpones a release already set for an earlier frame.
  for (ClickVoice& v : s.mixer.voices)
    if (v.active) v.release_frame = std::min(v.release_frame, frame);
  if (bank_live(s)) {
    const std::uint32_t d = rate_frames(s.sample_rate, 0.004);
    // Channels are numbered through all synthesizers in a row; the audition channel is spared here
    // and in the sampler, so a previewed note outlives a seek or loop jump.
    for (std::size_t n = 0; n < s.bank->synthesizers.size(); ++n)
      for (std::uint8_t ch = 0; ch < kSynthChannels; ++ch)
        if (n * kSynthChannels + ch != kAuditionChannel) s.bank->synthesizers[n]->fade_channel(ch, d);
  }
  if (sampler_live(s))
    s.sampler->release_voices_except(kAuditionChannel, std::max<std::uint32_t>(rate_frames(s.sample_rate, 0.004), 1));
}

void stop_metronome_for_piece(EngineState& s, std::uint64_t frame) {
  if (s.metronome.running) {
    // The halt and its report run with the metronome as source; only then does the piece take
    // over.
    s.anchor_source = AnchorSource::Metronome;
    metronome_halt(s, frame);
    report_position(s, frame, true, false, false);
  }
  s.anchor_source = AnchorSource::Piece;
}

namespace {

void start_pluck(EngineState& s, std::uint32_t index) {
  const Piece& pc = *s.piece;
  if (index >= pc.plucks.size() || !sampler_live(s)) return;
  const Pluck& pl = pc.plucks[index];
  if (pl.channel >= kChannelCount || !s.sampler->plays_channel(pl.channel)) return;
  // A string sounds one note at a time, so a new pluck fades the previous one over 8 ms. String 0
  // chokes nothing.
  if (pl.string != 0)
    s.sampler->choke_string(pl.channel, pl.string, std::max<std::uint32_t>(rate_frames(s.sampler->rate(), 0.008), 1));
  SamplerNote note;
  // Curves are cut to their first 32 points.
  note.curve_points = static_cast<std::uint32_t>(std::min<std::size_t>(pl.curve.size(), 32));
  for (std::uint32_t i = 0; i < note.curve_points; ++i)
    note.curve[i] = PitchPoint{pc.seconds_at_tick(static_cast<double>(pl.curve[i].tick)), pl.curve[i].value};
  note.vibrato_start = pc.seconds_at_tick(static_cast<double>(pl.tick));
  note.vibrato_end = pc.seconds_at_tick(static_cast<double>(pl.endTick));
  note.vibrato_clock = 0;
  // Curve values are in cents: 1200 gives a factor of 2, 100 about 1.0595.
  note.pitch_factor = note.curve_points ? std::pow(2.0, static_cast<double>(pl.curve[0].value) / 1200.0) : 1.0;
  note.vibrato_depth = std::max(pl.vibrato, 0.0f);
  note.gain = pl.gain;
  // The pluck's index serves as its id, by which end_note finds it at PluckEnd.
  note.note_id = index;
  note.channel = pl.channel;
  note.key = pl.key;
  note.string = pl.string;
  note.technique = pl.technique;
  note.cue = pl.cue;
  note.letRing = pl.letRing;
  s.sampler->start_note(note, pl.velocity, pl.stroke == 1 ? 1 : 0);
}

}  // namespace

// Each pass picks the next item, renders up to its frame, moves p there and acts on it. Returns
// with p short of e when nothing more falls in the slice or the piece stops; the rest from p to e
// is the caller's to render.
void schedule_piece(EngineState& s, std::uint64_t& p, std::uint64_t e) {
  while (s.playing) {
    if (!s.piece) {
      s.playing = 0;
      return;
    }
    const Piece& pc = *s.piece;
    // Compared unclamped: a loop end before frame 0 lies behind the playhead too.
    const bool loop_ahead = s.loop && std::round(frame_of_second(s, s.loop->end)) >= static_cast<double>(p);
    // Once its end is behind p, the loop is ignored and the piece plays on.
    const double loop_end = loop_ahead ? s.loop->end : 0;
    // The earliest of these comes next; at the same frame, the one offered first.
    enum class Next { SpeedChange, LoopEnd, Click, SubdivisionClick, Event, End };
    std::optional<Next> best;
    double best_frame = 0;
    auto offer = [&](Next next, double frame) {
      // A NaN kept as best would make every later comparison false and shut out the other items.
      if (std::isnan(frame)) return;
      if (!best || frame < best_frame) {
        best = next;
        best_frame = frame;
      }
    };
    if (s.pending_speed) offer(Next::SpeedChange, frame_of_second(s, s.pending_speed->second));
    if (loop_ahead) offer(Next::LoopEnd, frame_of_second(s, loop_end));
    if (s.click_cursor < pc.clicks.size()) {
      const double sec = pc.seconds_at_tick(static_cast<double>(pc.clicks[s.click_cursor].tick));
      // An item exactly on the loop end is not played, as the jump comes first.
      if (!(loop_ahead && sec >= loop_end)) offer(Next::Click, frame_of_second(s, sec));
    }
    double sub_tick = 0;
    if (s.subdivision) {
      const PieceSubdivision& d = *s.subdivision;
      sub_tick = d.from_tick + (d.to_tick - d.from_tick) * d.next_part / d.parts;
      const double sec = pc.seconds_at_tick(sub_tick);
      if (!(loop_ahead && sec >= loop_end)) offer(Next::SubdivisionClick, frame_of_second(s, sec));
    }
    if (s.event_cursor < pc.events.size()) {
      const double sec = pc.seconds_at_tick(static_cast<double>(pc.events[s.event_cursor].tick));
      if (!(loop_ahead && sec >= loop_end)) offer(Next::Event, frame_of_second(s, sec));
    }
    const double end_frame = frame_of_second(s, pc.end_seconds());
    // The strict comparison lets items on the piece's last tick play before the end stops it.
    if (!best || end_frame < best_frame) {
      best = Next::End;
      best_frame = end_frame;
    }
    // An item already late is played at p, since earlier frames are rendered.
    std::uint64_t f = std::max(round_frame(best_frame), p);
    // Makes each lap last at least one frame; a loop of no length would otherwise jump forever at
    // the same frame.
    if (*best == Next::LoopEnd) f = std::max(f, s.loop_guard_frame);
    // Nothing has been consumed yet, so the next slice finds the same item again.
    if (f >= e) return;
    render_range(s, p, f);
    p = f;
    switch (*best) {
      case Next::SpeedChange: {
        // Anchors at the unrounded frame, so that rounding errors do not add up over many changes
        // or laps.
        s.anchor_frame = best_frame;
        s.anchor_second = s.pending_speed->second;
        s.playing_scale = s.speed_scale = s.pending_speed->scale;
        s.pending_speed.reset();
        report_position(s, f, false, false, false);
        break;
      }
      case Next::LoopEnd: {
        const double loop_start = s.loop->start;
        release_piece_voices(s, f);
        restore_channels_at(s, loop_start);
        // The boundary lies beyond the loop end and would not be reached, so the jump applies the
        // speed.
        if (s.pending_speed) {
          s.speed_scale = s.pending_speed->scale;
          s.pending_speed.reset();
        }
        s.anchor_frame = best_frame;
        s.anchor_second = loop_start;
        s.playing_scale = s.speed_scale;
        s.event_cursor = pc.event_cursor_at(loop_start);
        s.click_cursor = pc.click_cursor_at(loop_start);
        s.subdivision.reset();
        s.loop_guard_frame = f + 1;
        report_position(s, f, true, false, false);
        break;
      }
      case Next::Click: {
        const PieceClick& ck = pc.clicks[s.click_cursor];
        // The cursor and subdivision advance even with clicks off, so switching them on midway
        // falls in step.
        ++s.click_cursor;
        if (s.click_on) start_click(s.mixer, f, ck.barStart ? kAccentClick : kClick, 1.0f);
        s.subdivision.reset();
        if (s.click_subdivision != kSubdivisionNone) {
          double span_end;
          const bool has_next = s.click_cursor < pc.clicks.size();
          const double next_tick = has_next ? static_cast<double>(pc.clicks[s.click_cursor].tick) : 0;
          // The span ends at the next click, or at the loop end if that comes first, or at the end
          // of the piece after the last click.
          if (has_next && !(loop_ahead && pc.seconds_at_tick(next_tick) >= loop_end))
            span_end = next_tick;
          else if (loop_ahead)
            span_end = pc.tick_at_seconds(loop_end);
          else
            span_end = static_cast<double>(pc.endTick);
          const double from = static_cast<double>(ck.tick);
          // Part 0 is the click just played, so counting starts at 1. A click_subdivision of 2
          // makes 3 parts: over ticks 0 to 480, clicks fall at 160 and 320.
          if (span_end > from)
            s.subdivision = PieceSubdivision{from, span_end, 1, static_cast<std::uint32_t>(s.click_subdivision) + 1};
        }
        break;
      }
      case Next::SubdivisionClick: {
        if (s.click_on) start_click(s.mixer, f, kClick, 1.0f);
        PieceSubdivision& d = *s.subdivision;
        if (++d.next_part >= d.parts) s.subdivision.reset();
        break;
      }
      case Next::Event: {
        const PieceEvent& ev = pc.events[s.event_cursor];
        ++s.event_cursor;
        // The mask holds back only note and pluck starts. Ends and controllers still pass, so
        // notes begun before muting stop and the channel's state stays current.
        const bool audible = ev.channel < kChannelCount && (s.audible_mask >> ev.channel & 1);
        switch (ev.kind) {
          case EventKind::NoteOn:
            if (audible) send_midi(s, ev.packed());
            break;
          case EventKind::PluckStart:
            if (audible) start_pluck(s, ev.pluck);
            break;
          case EventKind::PluckEnd:
            if (ev.pluck < pc.plucks.size() && sampler_live(s)) s.sampler->end_note(ev.pluck, pc.plucks[ev.pluck]);
            break;
          default: send_midi(s, ev.packed()); break;
        }
        break;
      }
      case Next::End: {
        s.playing = 0;
        // Resting at the end makes the next start_playing begin again from 0.
        s.stopped_second = pc.end_seconds();
        if (!std::isfinite(s.stopped_second)) s.stopped_second = 0;
        if (s.pending_speed) {
          s.speed_scale = s.pending_speed->scale;
          s.pending_speed.reset();
        }
        fade_out_all(s, f);
        report_position(s, f, true, false, true);
        return;
      }
    }
  }
}

}  // namespace quav::engine
