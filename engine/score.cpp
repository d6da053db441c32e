/*
 * Turns a load request into a checked, ordered Piece and answers questions about positions in it.
 * build_piece validates the input, merges the plucks into the event list, sorts, and derives tempo
 * segments with their start times as well as channel snapshots at the pass ticks. The Piece
 * lookups are binary searches over those lists, so they depend on the order build_piece sets up.
 * ChannelState::apply supplies the snapshots by replaying events from the start.
 */
#include "engine/score.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quav::engine {

std::string_view piece_error_name(PieceError e) {
  switch (e) {
    case PieceError::ZeroResolution: return "ZeroResolution";
    case PieceError::TempoMustStartAtTickZero: return "TempoMustStartAtTickZero";
    case PieceError::InvalidBpm: return "InvalidBpm";
    case PieceError::InvalidMessage: return "InvalidMessage";
    case PieceError::InvalidPluck: return "InvalidPluck";
  }
  return "InvalidMessage";
}

// Folds one event into the channel's settings. Notes and plucks fall through to the default and
// change nothing here.
void ChannelState::apply(const PieceEvent& e) {
  switch (e.kind) {
    case EventKind::ControlChange:
      switch (e.data1) {
        case 101: rpn_msb = e.data2; break;
        case 100: rpn_lsb = e.data2; break;
        case 0: bank = e.data2; break;
        case 1: modulation = e.data2; break;
        case 7: volume = e.data2; break;
        case 10: pan = e.data2; break;
        case 11: expression = e.data2; break;
        case 64: sustain = e.data2; break;
        case 6:
          // Data entry counts only while parameter 0/0, the pitch bend range, is selected by
          // controllers 101 and 100. With both at 0, a value of 12 sets the range to 12.
          if (rpn_msb == 0 && rpn_lsb == 0) bend_range = e.data2;
          break;
        // Resets the controllers: 127/127 deselects the parameter, so later data entry is ignored
        // until a new selection, and 8192 is the bend centre. Bank, program, volume, pan and bend
        // range keep their values.
        case 121:
          rpn_msb = 127;
          rpn_lsb = 127;
          bend = 8192;
          modulation = 0;
          expression = 127;
          sustain = 0;
          break;
        default: break;
      }
      break;
    case EventKind::ProgramChange: program = e.data1; break;
    case EventKind::PitchBend: bend = e.bend_value(); break;
    default: break;
  }
}

namespace {

// Order within one tick: endings, then channel settings, then starts. A repeated key thus ends its
// old note before the new one begins, and a program change is in place before a note on the same
// tick.
int event_rank(EventKind k) {
  switch (k) {
    case EventKind::NoteOff:
    case EventKind::PluckEnd: return 0;
    case EventKind::ControlChange:
    case EventKind::ProgramChange:
    case EventKind::PitchBend: return 1;
    default: return 2;
  }
}

// Seconds of `ticks` ticks at one tempo. Multiplying before dividing keeps 0 ticks at 0 s
// even when a tiny bpm makes one tick last longer than a double can hold.
double span_seconds(double ticks, double ppq, double bpm) { return (ticks * 60.0) / (ppq * bpm); }

}  // namespace

// Makes one sweep with a cursor that does not go back, so both lists must be in ascending tick
// order. The states accumulate from pass to pass.
std::vector<PassSnapshot> snapshot_channels(const std::vector<PieceEvent>& events,
                                            const std::vector<std::uint64_t>& pass_ticks) {
  std::vector<PassSnapshot> out;
  out.reserve(pass_ticks.size());
  std::array<ChannelState, kChannelCount> states{};
  std::size_t cursor = 0;
  for (std::uint64_t p : pass_ticks) {
    // Strictly before: events on the pass tick itself are not in the snapshot, and first_event
    // points to the first of them.
    while (cursor < events.size() && events[cursor].tick < p) {
      const PieceEvent& e = events[cursor];
      if (e.channel < kChannelCount) states[e.channel].apply(e);
      ++cursor;
    }
    PassSnapshot s;
    s.channels = states;
    s.tick = p;
    s.first_event = cursor;
    out.push_back(s);
  }
  return out;
}

// Takes the request by value because it sorts, extends and finally moves its lists. Validation of
// the events has to precede the merging of plucks, as it rejects pluck kinds.
Result<Piece, PieceError> build_piece(LoadRequest r) {
  using E = Err<PieceError>;
  if (r.ppq == 0 || r.beatTicks == 0) return E{PieceError::ZeroResolution};
  // The stable sort keeps entries on the same tick in request order, which lets the later one win
  // when the segments are built.
  std::stable_sort(r.tempos.begin(), r.tempos.end(),
                   [](const TempoEntry& a, const TempoEntry& b) { return a.tick < b.tick; });
  if (r.tempos.empty() || r.tempos.front().tick != 0) return E{PieceError::TempoMustStartAtTickZero};
  for (const TempoEntry& t : r.tempos)
    if (!std::isfinite(t.bpm) || !(t.bpm > 0)) return E{PieceError::InvalidBpm};
  for (const PieceEvent& e : r.events) {
    if (e.channel >= kChannelCount) return E{PieceError::InvalidMessage};
    switch (e.kind) {
      case EventKind::NoteOn:
      case EventKind::ControlChange:
        if (e.data1 >= 128 || e.data2 >= 128) return E{PieceError::InvalidMessage};
        break;
      case EventKind::NoteOff:
      case EventKind::ProgramChange:
        // The second data byte is not checked for these two kinds.
        if (e.data1 >= 128) return E{PieceError::InvalidMessage};
        break;
      case EventKind::PitchBend:
        if (e.bend_value() > 16383) return E{PieceError::InvalidMessage};
        break;
      default:
        // Plucks enter only through the pluck list.
        return E{PieceError::InvalidMessage};
    }
  }
  Piece piece;
  for (const SampledEntry& s : r.sampled) {
    if (s.channel >= kChannelCount) return E{PieceError::InvalidMessage};
    // If a channel is listed twice, the later entry replaces the earlier.
    piece.routing[s.channel] = ChannelRoute{1, s.slot};
  }
  // Events refer to a pluck by a 32-bit index.
  if (r.plucks.size() > std::numeric_limits<std::uint32_t>::max()) return E{PieceError::InvalidPluck};
  for (std::size_t i = 0; i < r.plucks.size(); ++i) {
    const Pluck& p = r.plucks[i];
    if (p.channel >= kChannelCount || p.endTick < p.tick || p.key >= 128 || p.velocity >= 128 ||
        !std::isfinite(p.gain) || !std::isfinite(p.vibrato) || p.curve.size() > 32)
      return E{PieceError::InvalidPluck};
    for (const CurvePoint& c : p.curve)
      if (!std::isfinite(c.value)) return E{PieceError::InvalidPluck};
  }
  r.events.reserve(r.events.size() + 2 * r.plucks.size());
  for (std::size_t i = 0; i < r.plucks.size(); ++i) {
    const Pluck& p = r.plucks[i];
    // The index is the position in r.plucks, so that list must keep its order until it is moved
    // into the piece.
    const auto index = static_cast<std::uint32_t>(i);
    // Lasts at least one tick: ends sort before starts on the same tick, so a pluck from 100 to
    // 100 would end before it began; it ends at 101 instead. At the largest tick, adding 1 would
    // wrap to 0, so there the end stays on the start.
    const std::uint64_t end =
        std::max(p.endTick, p.tick == std::numeric_limits<std::uint64_t>::max() ? p.tick : p.tick + 1);
    r.events.push_back(PieceEvent{EventKind::PluckStart, p.channel, 0, 0, index, p.tick});
    r.events.push_back(PieceEvent{EventKind::PluckEnd, p.channel, 0, 0, index, end});
  }
  // A NoteOn with velocity 0 means NoteOff in MIDI. The change must come before the sort, which
  // ranks by kind.
  for (PieceEvent& e : r.events)
    if (e.kind == EventKind::NoteOn && e.data2 == 0) e.kind = EventKind::NoteOff;
  // Stability matters for events of equal rank: a parameter selection must stay ahead of its data
  // entry.
  std::stable_sort(r.events.begin(), r.events.end(), [](const PieceEvent& a, const PieceEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return event_rank(a.kind) < event_rank(b.kind);
  });
  std::stable_sort(r.clicks.begin(), r.clicks.end(),
                   [](const PieceClick& a, const PieceClick& b) { return a.tick < b.tick; });
  // Adding tick 0 guarantees at least one snapshot, which snapshot_at relies on. Duplicates are
  // removed below.
  r.passes.push_back(0);
  std::sort(r.passes.begin(), r.passes.end());
  r.passes.erase(std::unique(r.passes.begin(), r.passes.end()), r.passes.end());

  const double ppq = static_cast<double>(r.ppq);
  piece.tempos.push_back(TempoSegment{0, r.tempos.front().bpm, 0.0});
  for (std::size_t i = 1; i < r.tempos.size(); ++i) {
    TempoSegment& last = piece.tempos.back();
    // Two tempos on one tick would make an empty segment, so the later one overwrites the bpm.
    if (r.tempos[i].tick == last.tick) {
      last.bpm = r.tempos[i].bpm;
    } else {
      // Accumulates the start time: with 480 ticks per quarter and 120 bpm from tick 0, a change
      // at tick 960 starts at 1.0 s.
      const double secs = last.seconds + span_seconds(static_cast<double>(r.tempos[i].tick - last.tick), ppq, last.bpm);
      piece.tempos.push_back(TempoSegment{r.tempos[i].tick, r.tempos[i].bpm, secs});
    }
  }
  for (const PieceEvent& e : r.events) piece.used_channels |= std::uint64_t{1} << e.channel;
  // Needs the sorted events and passes, and must run before r.events is moved away.
  piece.snapshots = snapshot_channels(r.events, r.passes);
  piece.endTick = r.endTick;
  // The requested end is only a minimum; the last event, pluck ends included, or the last click
  // can push it out.
  if (!r.events.empty()) piece.endTick = std::max(piece.endTick, r.events.back().tick);
  if (!r.clicks.empty()) piece.endTick = std::max(piece.endTick, r.clicks.back().tick);
  piece.events = std::move(r.events);
  piece.clicks = std::move(r.clicks);
  piece.plucks = std::move(r.plucks);
  piece.beatTicks = r.beatTicks;
  piece.ppq = r.ppq;
  return piece;
}

// Uses the last segment starting at or before the tick and adds the time since its start. A tick
// before the first segment extends that one backwards, giving negative seconds.
double Piece::seconds_at_tick(double tick) const {
  if (tempos.empty()) return 0;
  auto it = std::upper_bound(tempos.begin(), tempos.end(), tick,
                             [](double t, const TempoSegment& s) { return t < static_cast<double>(s.tick); });
  const TempoSegment& seg = it == tempos.begin() ? tempos.front() : *(it - 1);
  return seg.seconds + span_seconds(tick - static_cast<double>(seg.tick), static_cast<double>(ppq), seg.bpm);
}

// Inverse of seconds_at_tick. With 120 bpm up to tick 960 and 60 bpm after it, at 480 ticks per
// quarter, 1.5 s is 0.5 s into the second segment: 960 + 240 = 1200.
double Piece::tick_at_seconds(double s) const {
  if (tempos.empty()) return 0;
  auto it = std::upper_bound(tempos.begin(), tempos.end(), s,
                             [](double v, const TempoSegment& seg) { return v < seg.seconds; });
  const TempoSegment& seg = it == tempos.begin() ? tempos.front() : *(it - 1);
  const double delta = s - seg.seconds;
  if (delta == 0) return static_cast<double>(seg.tick);
  return static_cast<double>(seg.tick) + (delta * static_cast<double>(ppq) * seg.bpm) / 60.0;
}

// Index of the first event at or after s; an event exactly at s is still ahead of the cursor. The
// search works because events are sorted by tick and time does not fall as ticks rise. Past the
// end it returns the event count.
std::uint64_t Piece::event_cursor_at(double s) const {
  auto it = std::partition_point(events.begin(), events.end(),
                                 [&](const PieceEvent& e) { return seconds_at_tick(static_cast<double>(e.tick)) < s; });
  return static_cast<std::uint64_t>(it - events.begin());
}

std::uint64_t Piece::click_cursor_at(double s) const {
  auto it = std::partition_point(clicks.begin(), clicks.end(),
                                 [&](const PieceClick& c) { return seconds_at_tick(static_cast<double>(c.tick)) < s; });
  return static_cast<std::uint64_t>(it - clicks.begin());
}

// Picks the latest snapshot at or before the tick: with passes at 0 and 960, tick 959 gets the
// first and 960 the second. The list must not be empty, or front() is undefined.
const PassSnapshot& Piece::snapshot_at(double tick) const {
  if (!(tick > 0)) tick = 0;  // negative or not a number
  auto it = std::upper_bound(snapshots.begin(), snapshots.end(), tick,
                             [](double t, const PassSnapshot& s) { return t < static_cast<double>(s.tick); });
  return it == snapshots.begin() ? snapshots.front() : *(it - 1);
}

}  // namespace quav::engine
