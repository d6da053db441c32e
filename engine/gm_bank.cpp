/*
 * Builds the bank from one shared maker, which the finished bank keeps in `sound_font`; a missing
 * maker or a synthesizer that fails gives an error instead of a partly filled bank.
 */
#include "engine/sources.hpp"

namespace quav::engine {

Result<std::unique_ptr<GmBank>> create_gm_bank(std::shared_ptr<const SynthesizerMaker> maker, std::uint32_t rate) {
  if (!maker || !*maker) return err("no synthesizer maker");
  auto bank = std::make_unique<GmBank>();
  bank->synthesizers.reserve(kSynthesizerCount);
  for (std::size_t i = 0; i < kSynthesizerCount; ++i) {
    auto synth = (*maker)(rate);
    // Returning here destroys the synthesizers made so far.
    if (!synth.ok()) return err(synth.error());
    bank->synthesizers.push_back(std::move(synth.value()));
  }
  bank->sound_font = std::move(maker);
  for (GainRamp& g : bank->channel_gains) g = GainRamp{1, 1, 0, 0};
  bank->rate = rate;
  return bank;
}

}  // namespace quav::engine
