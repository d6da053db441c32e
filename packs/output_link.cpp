/*
 * Sends a command built for one sample rate only if the output still runs at that rate and the
 * request is still current.
 */
#include "packs/output_link.hpp"

#include <mutex>

#include "engine/control.hpp"

namespace quav::packs {

EngineLink::Push OutputLink::push_for_rate(std::uint32_t rate, engine::EngineCommand command,
                                           const std::function<bool()>& current, std::uint32_t* now) {
  // Held until return, so the checks and the send happen under one lock; the command lock is
  // always taken second.
  std::lock_guard out_lock(output_.output_lock());
  const auto& active = output_.controller().active();
  const std::uint32_t running = active ? active->sample_rate : 0;
  if (now) *now = running;
  if (running == 0) return Push::NoOutput;
  if (running != rate) return Push::RateChanged;
  if (current && !current()) return Push::Superseded;
  std::lock_guard cmd_lock(output_.command_lock());
  if (!engine::send_engine_command(&output_.control(), std::move(command)).ok()) return Push::QueueFull;
  return Push::Pushed;
}

}  // namespace quav::packs
