// Control thread: the engine block and its lock, the engine with its rings, and the
// render callback's construction.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/engine.hpp"
#include "engine/engine_state.hpp"

namespace quav::engine {

// Control thread: takes the state the render callback will share.
EngineBlock::EngineBlock(std::unique_ptr<EngineState> state) : state_(std::move(state)) {}
EngineBlock::~EngineBlock() = default;

// Control thread: waits until the render period lets go.
void EngineBlock::lock() {
  // The render period holds the flag for at most one period, so polling is cheap.
  for (int spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
    if (spins < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Any thread: the drum sound each General-MIDI key falls back to.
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

// Control thread: the rate-dependent fields, before the engine is shared.
void configure_rate(EngineState& s, std::uint32_t rate, std::uint16_t channels) {
  const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
  const double rf = r;
  s.sample_rate = r;
  s.anchor_rate = rf;
  s.piece_rate = rf;
  s.metronome.rate = rf;
  s.drone.rate = rf;
  s.limiter_release = std::exp(-1.0 / (0.1 * rf));
  s.anchor_interval = std::max<std::uint64_t>(r / 20, 1);
  s.output_channels = std::max<std::uint64_t>(channels, 1);
  s.mixer = resample_builtin_samples(rf);
}

// Control thread: the state with its three rings, split into the render and control ends.
Engine create_engine(std::uint32_t rate, std::uint16_t channels, const std::vector<ShippedBeat>& beats) {
  auto state = std::make_unique<EngineState>();
  auto [cp, cc] = make_ring<EngineCommand>(kCommandRingCapacity);
  auto [ap, ac] = make_ring<PositionAnchor>(kAnchorRingCapacity);
  auto [rp, rc] = make_ring<OwnedObject>(kRetireRingCapacity);
  state->commands = std::move(cc);
  state->anchors = std::move(ap);
  state->retire_ring = std::move(rp);
  state->channel_gains.fill(1.0f);
  state->metronome.beats = &beats;
  const auto map = default_drum_key_map();
  for (std::size_t k = 0; k < 128; ++k) state->drum_keys[k] = DrumKeyEntry{map[k].first, map[k].second};
  configure_rate(*state, rate, channels);
  Engine e;
  e.block = std::make_shared<EngineBlock>(std::move(state));
  e.clock = std::make_shared<SharedClock>();
  e.stats = std::make_shared<StreamStats>();
  e.control = ControlEnds{std::move(cp), std::move(ac), std::move(rc), nullptr};
  return e;
}

// Control thread, when an output stream opens.
RenderCallback::RenderCallback(std::shared_ptr<EngineBlock> block, std::shared_ptr<SharedClock> clock,
                               std::shared_ptr<StreamStats> stats, double rate, std::uint16_t channels, WallClock wall)
    : block_(std::move(block)),
      clock_(std::move(clock)),
      stats_(std::move(stats)),
      rate_(rate > 0 ? rate : 1),
      channels_(channels == 0 ? 1 : channels),
      wall_(wall) {}

}  // namespace quav::engine
