/*
 * Loads the General-MIDI sound bank and hands it to the engine, keeping the outcome where other
 * threads can wait for it. load_gm_bank reads the font file, then build_and_queue makes a bank for
 * the output's sample rate and pushes it as an engine command. If the output has restarted at
 * another rate meanwhile, the bank is rebuilt from the same font. Success or failure is logged and
 * then published to GmBankStatus, whose mutex guards the result.
 */
#include "app/playback/gm_bank.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/command.hpp"
#include "engine/output/audio_output.hpp"
#include "sf2_synth/synthesizer.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

constexpr const char* kAudioLog = "quavelin_lib::audio";

// Render thread for every member but the constructor.
class Sf2GmSynthesizer final : public engine::GmSynthesizer {
 public:
  explicit Sf2GmSynthesizer(std::unique_ptr<sf2_synth::Synthesizer> synth) : synth_(std::move(synth)) {}
  void midi(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
    synth_->handle_midi(channel, status, data1, data2);
  }
  void set_channel_gain(std::uint8_t channel, float gain) override { synth_->set_channel_gain(channel, gain); }
  void fade_channel(std::uint8_t channel, std::uint32_t frames) override { synth_->fade_channel(channel, frames); }
  void fade_all_voices(std::uint32_t frames) override { synth_->fade_all_voices(frames); }
  void silence_voices() override { synth_->silence_voices(); }
  void render(float* left, float* right, std::size_t frames) override { synth_->render(left, right, frames); }
  std::size_t active_voices() const override { return synth_->active_voice_count(); }

 private:
  std::unique_ptr<sf2_synth::Synthesizer> synth_;
};

GmBankOutcome failed(std::string text) { return GmBankOutcome{false, std::move(text)}; }

// A bank built for 44100 and answered RateChanged with now = 48000 sends the loop round again to
// build for 48000. The zero check sits inside the loop because now can also come back as 0.
GmBankOutcome build_and_queue(const std::shared_ptr<const sf2_synth::SoundFont>& font, const GmBankTarget& output,
                              std::stop_token stop) {
  using Push = GmBankTarget::PushOutcome;
  std::uint32_t rate = output.sample_rate ? output.sample_rate() : 0;
  const auto maker = gm_synthesizer_maker(font);
  for (;;) {
    if (rate == 0) return failed("no output device");
    // Looked at before each build, so a stop ends the retries but does not break into a build
    // already running.
    if (stop.stop_requested()) return failed("the application is closing");
    auto bank = engine::create_gm_bank(maker, rate);
    if (!bank.ok()) return failed(bank.error());
    std::uint32_t now = 0;
    switch (output.push_for_rate(rate, engine::EngineCommand::set_gm_bank(std::move(bank.value())), &now)) {
      case Push::Pushed: return GmBankOutcome{true, {}};
      case Push::QueueFull: return failed("the engine's queue is full");
      case Push::NoOutput: return failed("no output device");
      case Push::RateChanged: rate = now; break;  // the output restarted meanwhile: build for its new rate
    }
  }
}

}  // namespace

void GmBankStatus::publish(GmBankOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  // Notified after the lock is released, so a woken waiter does not run straight into the held
  // mutex.
  cv_.notify_all();
}

std::optional<GmBankOutcome> GmBankStatus::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate lets an outcome published earlier return at once and ignores spurious wake-ups;
  // on timeout the optional is still empty.
  cv_.wait_for(lock, timeout, [this] { return outcome_.has_value(); });
  return outcome_;
}

std::optional<GmBankOutcome> GmBankStatus::current() {
  std::lock_guard lock(mutex_);
  return outcome_;
}

std::shared_ptr<const engine::SynthesizerMaker> gm_synthesizer_maker(std::shared_ptr<const sf2_synth::SoundFont> font) {
  return std::make_shared<const engine::SynthesizerMaker>(
      [font = std::move(font)](std::uint32_t rate) -> Result<std::unique_ptr<engine::GmSynthesizer>> {
        // font is passed without being moved from, so the maker can be called again for another
        // rate.
        auto synth = sf2_synth::Synthesizer::create(font, {static_cast<std::int32_t>(rate), 64, 128});
        if (!synth.ok()) return err(sf2_synth::to_string(synth.error()));
        return std::unique_ptr<engine::GmSynthesizer>(std::make_unique<Sf2GmSynthesizer>(std::move(synth.value())));
      });
}

Result<std::filesystem::path> gm_bank_path(const std::optional<std::filesystem::path>& resources) {
  if (!resources) return err("the resource folder could not be found");
  return *resources / kGmBankFile;
}

GmBankTarget gm_bank_target(engine::output::AudioOutput* output) {
  // The empty target has no sample_rate function, which build_and_queue treats as rate 0 and fails
  // on before calling push_for_rate.
  if (!output) return {};
  GmBankTarget t;
  t.sample_rate = [output] { return output->sample_rate(); };
  t.push_for_rate = [output](std::uint32_t rate, engine::EngineCommand command, std::uint32_t* now) {
    return output->push_for_rate(rate, std::move(command), now);
  };
  return t;
}

GmBankOutcome load_gm_bank(const Result<std::filesystem::path>& path, const GmBankTarget& output, GmBankStatus& status,
                           std::stop_token stop) {
  // The lambda gathers the early returns into one outcome, so the logging and publish below run
  // whichever step failed.
  GmBankOutcome outcome = [&]() -> GmBankOutcome {
    if (!path.ok()) return failed(path.error());
    // Cleared so that an old error is not reported for this file; if the failed open sets none,
    // ENOENT stands in.
    errno = 0;
    std::ifstream file(path.value(), std::ios::binary);
    if (!file) return failed(path.value().string() + ": " + std::strerror(errno != 0 ? errno : ENOENT));
    auto font = sf2_synth::sf2_read_bank(file);
    if (!font.ok()) return failed(sf2_synth::to_string(font.error()));
    // The bank keeps its own reference to the font; the loader's goes with this scope.
    return build_and_queue(font.value(), output, stop);
  }();
  if (outcome.loaded)
    shell::log_info(kAudioLog, "General-MIDI bank loaded");
  else
    shell::log_error(kAudioLog, "General-MIDI bank not loaded: " + outcome.error);
  status.publish(outcome);
  return outcome;
}

}  // namespace quav::app
