/*
 * Runs the render callback on simulated time. Each period sets the current instant before
 * rendering, so the wall clock the callback reads moves with the stream time it is given, and then
 * gathers the anchors. Audio, anchors and entries pile up over successive periods.
 */
#include "engine/offline.hpp"

#include "engine/engine_state.hpp"

namespace quav::engine {

// A zero rate or channel count becomes 1, since periods divide by the rate.
OfflineRenderer::OfflineRenderer(std::uint32_t rate, std::uint16_t channels, const std::vector<ShippedBeat>* beats,
                                 std::int64_t wall_start_ns)
    : rate_(rate == 0 ? 1 : rate),
      channels_(channels == 0 ? 1 : channels),
      engine_(create_engine(rate_, channels_, beats ? *beats : shipped_beats())),
      wall_start_ns_(wall_start_ns) {
  // The callback keeps `this` for its clock, so the renderer must stay at one address.
  callback_.emplace(engine_.block, engine_.clock, engine_.stats, rate_, channels_, WallClock{&wall_now, this});
}

std::int64_t OfflineRenderer::wall_now(void* self) {
  auto* r = static_cast<OfflineRenderer*>(self);
  return r->wall_start_ns_ + r->current_instant_ns_;
}

EngineState& OfflineRenderer::state() { return engine_.block->state(); }

std::optional<EngineCommand> OfflineRenderer::push(EngineCommand command) {
  return engine_.control.commands.push(std::move(command));
}

void OfflineRenderer::period(std::size_t frames, std::optional<std::int64_t> callback_ns,
                             std::uint32_t latency_frames) {
  // Without a given instant, 480 frames rendered at 48000 a second puts this period at 10,000,000
  // ns.
  const std::int64_t at =
      callback_ns ? *callback_ns : static_cast<std::int64_t>(static_cast<double>(frames_rendered_) / rate_ * 1e9);
  current_instant_ns_ = at;
  const std::size_t samples = frames * channels_;
  // The buffer only grows, so after a shorter period its tail holds old samples; only the first
  // `samples` are kept.
  if (buffer_.size() < samples) buffer_.resize(samples);
  StreamTiming t{at, at + static_cast<std::int64_t>(static_cast<double>(latency_frames) / rate_ * 1e9)};
  callback_->render(buffer_.data(), samples, t);
  if (keep_audio_) audio.insert(audio.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(samples));
  frames_rendered_ += frames;
  collect();
}

void OfflineRenderer::render(std::size_t total, std::size_t period_frames) {
  if (period_frames == 0) period_frames = 1;
  std::size_t done = 0;
  while (done < total) {
    const std::size_t n = std::min(period_frames, total - done);
    period(n);
    done += n;
  }
}

void OfflineRenderer::collect() {
  auto e = forward_engine_anchors(engine_.control, *engine_.clock, &anchors);
  entries.insert(entries.end(), e.begin(), e.end());
}

}  // namespace quav::engine
