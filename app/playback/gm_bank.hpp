#pragma once
// The General-MIDI bank: the synthesizer the engine plays its General-MIDI channels on, and the
// loader that reads the shipped SoundFont once per run and hands the bank to the engine.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "engine/command.hpp"
#include "engine/output/audio_output.hpp"
#include "engine/sources.hpp"
#include "sf2_synth/soundfont.hpp"

namespace quav::app {

inline constexpr const char* kGmBankFile = "soundfont/FluidR3_GM.sf2";

struct GmBankOutcome {
  bool loaded = false;
  std::string error;  // when not loaded
  bool operator==(const GmBankOutcome&) const = default;
};

// Pending until the loader finishes, then written once; every waiter is woken at once.
class GmBankStatus {
 public:
  void publish(GmBankOutcome outcome);
  // Any thread: the outcome, or none while still pending after `timeout`.
  std::optional<GmBankOutcome> wait_for(std::chrono::milliseconds timeout);
  std::optional<GmBankOutcome> current();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<GmBankOutcome> outcome_;
};

// Control thread: makes synthesizers of 64-frame blocks and 128 voices over one shared font.
std::shared_ptr<const engine::SynthesizerMaker> gm_synthesizer_maker(std::shared_ptr<const sf2_synth::SoundFont> font);

// The bank file inside the resource folder, or why there is none.
Result<std::filesystem::path> gm_bank_path(const std::optional<std::filesystem::path>& resources);

// What the loader needs of the output: its rate (0 when none runs) and the push that holds only
// while the output still runs at the rate the bank was built for.
struct GmBankTarget {
  using PushOutcome = engine::output::AudioOutput::PushOutcome;
  std::function<std::uint32_t()> sample_rate;
  std::function<PushOutcome(std::uint32_t rate, engine::EngineCommand command, std::uint32_t* current_rate)>
      push_for_rate;
};
// The output's target; without an output the rate is 0.
GmBankTarget gm_bank_target(engine::output::AudioOutput* output);

// The loader thread's body: reads the font, builds the bank for the output's rate (again when the
// rate changed meanwhile), queues it, logs the outcome and publishes it. A stop request before
// the bank is built ends it as not loaded.
GmBankOutcome load_gm_bank(const Result<std::filesystem::path>& path, const GmBankTarget& target, GmBankStatus& status,
                           std::stop_token stop = {});
inline GmBankOutcome load_gm_bank(const Result<std::filesystem::path>& path, engine::output::AudioOutput* output,
                                  GmBankStatus& status, std::stop_token stop = {}) {
  return load_gm_bank(path, gm_bank_target(output), status, std::move(stop));
}

}  // namespace quav::app
