#pragma once
// The position forwarder: every 5 ms it empties the anchor and retire rings under the command
// lock, frees the retired objects, times the anchors by the shared clock and emits them as
// one "engine-anchor" array. While the output's stream rests it sleeps until a command comes.
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/anchor.hpp"
#include "engine/control.hpp"
#include "engine/output/audio_output.hpp"

namespace quav::engine::output {

using EmitFn = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

class PositionForwarder {
 public:
  PositionForwarder(AudioOutput& audio, EmitFn emit);

  // One cycle without the wait; answers how many anchors it emitted.
  std::size_t cycle();
  // The thread body: a cycle every 5 ms, none while the stream rests, until stop is requested.
  void run(std::stop_token stop);
  // A 5 ms wait on the monotonic clock (a plain sleep when that fails).
  static void wait_one_period();

 private:
  AudioOutput& audio_;
  EmitFn emit_;
  std::vector<PositionAnchor> anchors_;
};

}  // namespace quav::engine::output
