#pragma once
// Bringing a running engine to a device's rate and channel count.
#include <cstdint>

namespace quav::engine {
struct EngineState;
}

namespace quav::engine::output {

// Control thread, engine block locked by the caller. Applies the queued commands first, then
// rescales every frame-counted field so that positions and count-in clicks keep their times,
// and rebuilds what depends on the rate. The same rate changes only the channel count.
void reconfigure(EngineState& state, std::uint32_t rate, std::uint16_t channels);

}  // namespace quav::engine::output
