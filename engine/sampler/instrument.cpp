/*
 * Checks a set of regions and samples and, if they are in order, moves them into one shared,
 * read-only instrument. Sample rates are tested first, then each region against the sample it
 * names. The first failure ends the work with an error text that gives the index, and no
 * instrument is made.
 */
#include "engine/sampler/instrument.hpp"

#include <cmath>
#include <string>

namespace quav::sampler {

Result<std::shared_ptr<const SamplerInstrument>> make_instrument(std::vector<SamplerRegion> regions,
                                                                 std::vector<SamplerSample> samples,
                                                                 std::optional<KitKeyMap> kit) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i].rate == 0) return err("sample " + std::to_string(i) + " has no sample rate");
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const SamplerRegion& r = regions[i];
    const std::string at = "region " + std::to_string(i) + ": ";
    // Has to come before the loop checks, which index samples with r.sample.
    if (r.sample >= samples.size())
      return err(at + "sample " + std::to_string(r.sample) + " is not one of the instrument's " +
                 std::to_string(samples.size()) + " samples");
    if (!std::isfinite(r.gain)) return err(at + "gain is not a finite number");
    if (std::isnan(r.release)) return err(at + "release is not a number");
    // Loop points count only when loop_on is exactly 1. With 1000 frames a loop_end of 1000
    // passes, because the end is exclusive, and 1001 fails.
    if (r.loop_on != 1) continue;
    const std::size_t frames = samples[r.sample].frames.size();
    if (r.loop_end > frames)
      return err(at + "loop end " + std::to_string(r.loop_end) + " lies beyond the sample's " + std::to_string(frames) +
                 " frames");
    if (r.loop_start >= r.loop_end)
      return err(at + "loop start " + std::to_string(r.loop_start) + " is not before loop end " +
                 std::to_string(r.loop_end));
  }
  auto inst = std::make_shared<SamplerInstrument>();
  inst->regions = std::move(regions);
  inst->samples = std::move(samples);
  inst->kit = kit;
  return std::shared_ptr<const SamplerInstrument>(std::move(inst));
}

}  // namespace quav::sampler
