// Audio thread: the render period, from the device's buffer to the limited output.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/engine.hpp"
#include "engine/engine_state.hpp"

namespace quav::engine {

// Audio thread: once per period, before the lock.
std::int64_t WallClock::read() const {
  if (now) return now(context);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// Audio thread: lock-free maximum of a statistic.
void atomic_max(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {}
}

// Audio thread: a fading sampler renders its whole slice in one go: no event reaches it any more.
void render_fading(EngineState& s, FadingSampler& f, std::size_t len, const RenderTiming& timing) {
  if (!f.sampler) return;
  if (f.sampler->rate() == s.sample_rate) {
    f.sampler->render(s.left.data(), s.right.data(), 0, len, timing);
    f.sampler->render_strips(s.left.data(), s.right.data(), len);
  }
  f.frames_left = f.frames_left > len ? f.frames_left - len : 0;
}

// Audio thread: a fading sampler whose fade has run goes back to the control side.
void retire_faded(EngineState& s, FadingSampler& f) {
  if (f.sampler && f.frames_left == 0 && !s.parked) retire(s, OwnedObject(std::move(f.sampler)));
}

// Audio thread: the drone follows the engine's activity from one slice to the next.
void follow_activity(EngineState& s) {
  const std::uint8_t active = engine_active(s);
  if (active != s.drone.active) {
    s.drone.active = active;
    update_drone_target(s);
  }
}

// Audio thread: the samplers start a slice; answers the piece timing a fading sampler renders with.
RenderTiming begin_slice(EngineState& s, std::uint64_t start) {
  if (sampler_live(s)) s.sampler->begin_slice();
  if (kit_live(s)) s.kit->begin_slice();
  RenderTiming fading_timing;
  if (s.outgoing_sampler.sampler) {
    if (s.playing) {
      fading_timing.playing = true;
      fading_timing.score_seconds = playhead_at(s, static_cast<double>(start));
      fading_timing.seconds_per_frame = s.playing_scale / s.piece_rate;
    }
    if (s.outgoing_sampler.sampler->rate() == s.sample_rate) s.outgoing_sampler.sampler->begin_slice();
  }
  if (s.outgoing_kit.sampler && s.outgoing_kit.sampler->rate() == s.sample_rate) s.outgoing_kit.sampler->begin_slice();
  return fading_timing;
}

// Audio thread: the metronome, a count-in and the piece each place their events in the
// slice, rendering up to each one; then the rest of the slice.
void schedule_slice(EngineState& s, std::uint64_t start, std::uint64_t end) {
  std::uint64_t p = start;
  if (s.anchor_source == AnchorSource::Metronome && s.metronome.running) schedule_metronome(s, p, end);
  if (s.count_in) schedule_count_in(s, p, end);
  if (s.playing) schedule_piece(s, p, end);
  render_range(s, p, end);
}

// Audio thread: the output strips and the fading samplers join the buses; whatever has
// finished goes back to the control side.
void finish_slice(EngineState& s, std::size_t len, const RenderTiming& fading_timing) {
  if (sampler_live(s)) s.sampler->render_strips(s.left.data(), s.right.data(), len);
  if (kit_live(s)) s.kit->render_strips(s.left.data(), s.right.data(), len);
  render_fading(s, s.outgoing_sampler, len, fading_timing);
  render_fading(s, s.outgoing_kit, len, RenderTiming{});
  if (!s.parked && s.finished_audition) retire(s, OwnedObject(std::move(s.finished_audition)));
  retire_faded(s, s.outgoing_sampler);
  retire_faded(s, s.outgoing_kit);
}

// Audio thread: the buses at the master gain through the peak limiter, into every device
// channel (mono gets the mid, channels past two get it too). The limiter keeps its gain 1 - r
// rather than its reduction r, in doubles: for a peak far past full scale the gain 0.8 / peak is
// tiny, and 1 - r worked out from r would be rounded to nothing or to twice what it should be.
void write_limited(EngineState& s, float* out, std::size_t len) {
  const std::uint64_t channels = s.output_channels;
  double g = s.limiter_gain;
  const double gain = static_cast<double>(s.volume) * s.master_gain;
  const double release = s.limiter_release;
  float* o = out;
  for (std::size_t j = 0; j < len; ++j) {
    // In doubles, no sum of finite bus values overflows.
    double L = (static_cast<double>(s.centre[j]) + s.left[j]) * gain;
    double R = (static_cast<double>(s.centre[j]) + s.right[j]) * gain;
    // A source that misbehaves must not poison the limiter or reach the device.
    if (!std::isfinite(L)) L = 0;
    if (!std::isfinite(R)) R = 0;
    g = 1 - (1 - g) * release;
    const double peak = std::max(std::fabs(L), std::fabs(R));
    // Rounded once each, 0.8 / peak and the product with the peak stay within a float's
    // rounding of 0.8: the peak leaves at 0.8f, never above.
    if (g * peak > 0.8) g = 0.8 / peak;
    const float l = static_cast<float>(L * g);
    const float r = static_cast<float>(R * g);
    if (channels == 1) {
      o[0] = (l + r) * 0.5f;
    } else {
      o[0] = l;
      o[1] = r;
      for (std::uint64_t ch = 2; ch < channels; ++ch) o[ch] = (l + r) * 0.5f;
    }
    o += channels;
  }
  s.limiter_gain = g;
}

// Audio thread: whether every sample of the buffer is below `limit` (a tail this far down is
// inaudible, so the stream may rest on it).
bool peak_below(const float* out, std::size_t samples, float limit) {
  float peak = 0;
  for (std::size_t i = 0; i < samples; ++i) peak = std::max(peak, std::fabs(out[i]));
  return peak < limit;
}

// Audio thread, engine block locked: the period in slices of at most the bus length.
void render_slices(EngineState& s, float* out, std::size_t frames) {
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t len = std::min(frames - done, kBusFrames);
    const std::uint64_t start = s.frame_counter;
    s.slice_start = start;
    follow_activity(s);
    const RenderTiming fading_timing = begin_slice(s, start);
    schedule_slice(s, start, start + len);
    finish_slice(s, len, fading_timing);
    s.frame_counter = start + len;
    write_limited(s, out + done * s.output_channels, len);
    done += len;
  }
}

// Audio thread, engine block locked: the frame the period starts at is heard at this wall-clock instant.
void publish_clock(SharedClock& clock, const EngineState& s, std::int64_t wall, const StreamTiming& timing) {
  const std::int64_t heard = wall + (timing.play_ns - timing.callback_ns);
  clock.publish(s.frame_counter, heard > 0 ? static_cast<std::uint64_t>(heard) : 0);
}

// Audio thread, engine block locked: the jump a reconfiguration left for the next period.
void report_pending_jump(EngineState& s) {
  if (!s.jump_report_pending) return;
  s.jump_report_pending = 0;
  report_position(s, s.frame_counter, true, false, false);
}

// Audio thread, engine block locked: an anchor every anchor interval, so the page's clock never drifts far.
void report_periodic_anchor(EngineState& s, std::size_t frames) {
  if (s.next_anchor_frame >= s.frame_counter + frames) return;
  report_position(s, s.frame_counter, false, false, false);
  s.next_anchor_frame += s.anchor_interval;
  if (s.next_anchor_frame <= s.frame_counter) s.next_anchor_frame = s.frame_counter + s.anchor_interval;
}

}  // namespace

// Audio thread, before the lock.
RenderCallback::BufferTiming RenderCallback::count_buffer(std::size_t samples, const StreamTiming& timing) {
  BufferTiming b;
  stats_->callbacks.fetch_add(1, std::memory_order_relaxed);
  b.frames = samples / channels_;
  const double latency_f = std::round(static_cast<double>(timing.play_ns - timing.callback_ns) / 1e9 * rate_);
  b.latency = sat_u32(latency_f);
  atomic_max(stats_->max_frames, b.frames);
  stats_->last_frames.store(b.frames, std::memory_order_relaxed);
  if (previous_callback_) {
    const std::int64_t d = timing.callback_ns - *previous_callback_;
    if (d >= 0) {
      atomic_max(stats_->max_interval_ns, static_cast<std::uint64_t>(d));
      const double secs = static_cast<double>(d) / 1e9;
      b.interval = secs;
      if (1.5 * (static_cast<double>(b.frames) / rate_) < secs && secs < 1.0)
        stats_->late.fetch_add(1, std::memory_order_relaxed);
    }
  }
  previous_callback_ = timing.callback_ns;
  latest_play_ = timing.play_ns;
  return b;
}

// Audio thread, before the lock.
RenderCallback::WallReading RenderCallback::read_wall_clock() {
  WallReading w;
  w.ns = wall_.read();
  if (previous_wall_ && w.ns >= *previous_wall_) w.elapsed = static_cast<double>(w.ns - *previous_wall_) / 1e9;
  previous_wall_ = w.ns;
  if (w.ns >= 0) stats_->last_period_wall_ns.store(w.ns, std::memory_order_relaxed);
  return w;
}

// Audio thread, engine block locked.
void RenderCallback::pause_after_stream_gap(EngineState& s, const BufferTiming& buffer, const WallReading& wall) const {
  std::optional<double> g;
  if (wall.elapsed) g = wall.elapsed;
  if (buffer.interval) g = g ? std::max(*g, *buffer.interval) : *buffer.interval;
  if (!g || *g < 1.0 || !engine_active(s)) return;
  const double gap = std::max(*g - static_cast<double>(buffer.frames) / rate_, 0.0);
  s.gap = gap * 1000.0;
  EngineCommand pause = EngineCommand::pause();
  apply_command(s, pause);
  s.gap = 0;
}

// Audio thread: one device buffer.
void RenderCallback::render(float* out, std::size_t samples, const StreamTiming& timing) {
  const BufferTiming buffer = count_buffer(samples, timing);
  const WallReading wall = read_wall_clock();
  if (!block_->try_lock()) {
    std::fill(out, out + samples, 0.0f);
    quiet_frames_ = 0;
    return;
  }
  EngineState& s = block_->state();
  if (wall.ns >= 0) publish_clock(*clock_, s, wall.ns, timing);
  const std::size_t frames = samples / s.output_channels;
  pause_after_stream_gap(s, buffer, wall);
  s.latency = buffer.latency;
  drain_commands(s);
  report_pending_jump(s);
  report_periodic_anchor(s, frames);
  render_slices(s, out, frames);
  // A buffer not a whole number of frames gets silence in its tail.
  std::fill(out + frames * s.output_channels, out + samples, 0.0f);
  const bool can_rest = engine_can_rest(s);
  block_->unlock();
  quiet_frames_ = can_rest && peak_below(out, samples, kQuietPeak) ? quiet_frames_ + frames : 0;
}

}  // namespace quav::engine
