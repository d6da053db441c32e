#pragma once
// The engine link over the application's audio output: its rate, its push for a rate with the
// request's currency checked under the output lock, and the General-MIDI bank wait the app hands in.
#include <chrono>
#include <functional>

#include "engine/output/audio_output.hpp"
#include "packs/engine_link.hpp"

namespace quav::packs {

class OutputLink final : public EngineLink {
 public:
  OutputLink(engine::output::AudioOutput& output, std::function<void(std::chrono::milliseconds)> wait_for_gm_bank)
      : output_(output), wait_(std::move(wait_for_gm_bank)) {}

  std::uint32_t sample_rate() override { return output_.sample_rate(); }
  Push push_for_rate(std::uint32_t rate, engine::EngineCommand command, const std::function<bool()>& current,
                     std::uint32_t* now) override;
  void wait_for_gm_bank(std::chrono::milliseconds timeout) override {
    if (wait_) wait_(timeout);
  }

 private:
  engine::output::AudioOutput& output_;
  std::function<void(std::chrono::milliseconds)> wait_;
};

}  // namespace quav::packs
