// Audio thread: the position anchors the engine reports to the control side.
#include <cmath>

#include "engine/engine_state.hpp"

namespace quav::engine {

// Audio thread: one anchor of the current clock (piece or metronome) at `frame`.
void report_position(EngineState& s, std::uint64_t frame, bool jump, bool onset, bool ended) {
  PositionAnchor a;
  a.frame = frame;
  const double f = static_cast<double>(frame);
  const Metronome& m = s.metronome;
  if (s.anchor_source == AnchorSource::Metronome) {
    a.source = AnchorSource::Metronome;
    a.scoreMs = m.running ? (f - m.first_bar_frame) / m.rate * 1000.0 : m.stopped_score_ms;
    a.scale = 1;
    a.bpm = m.tempo;
    a.beat = m.anchor_beat;
    a.bar = m.bar > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(m.bar);
    a.playing = m.running;
  } else {
    a.source = AnchorSource::Piece;
    if (s.playing) {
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

}  // namespace quav::engine
